/* Makes a context and prints a few device codes, one per line. */
#include <stdio.h>
#include <string.h>

#include "talven.h"

static void print_code(const char *what, int status, const char text[QR_CODE_HEX_LEN])
{
    if (status != QR_OK) {
        printf("%-10s failed with status %d\n", what, status);
        return;
    }
    printf("%-10s %.*s\n", what, QR_CODE_HEX_LEN, text);
}

int main(void)
{
    /* Codes sealed under the deployment's default key; qr_new_ctx takes a key of
       the caller's own instead. */
    char text[QR_CODE_HEX_LEN];
    qr_ctx *ctx = qr_new_default_ctx();
    if (ctx == NULL) {
        fputs("out of memory\n", stderr);
        return 1;
    }

    print_code("id4 7", qr_GenId4(ctx, 7, text), text);
    print_code("id4 4242", qr_GenId4(ctx, 4242, text), text);
    print_code("id7 515", qr_GenId7(ctx, 515, text), text);
    print_code("id7 max", qr_GenId7(ctx, 0x00FFFFFFFFFFFFFFull, text), text);

    qr_delete_ctx(ctx);
    return 0;
}
