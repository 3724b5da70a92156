// The text form of a record.
#include "hex_text.h"
#include "talven.h"

extern "C" void qr_code_to_hex(const qr_code *in, char *out)
{
    talven::hex::write(reinterpret_cast<const unsigned char *>(in), out);
}
