// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Keys in a PKCS#11 token through p11-kit: it parses the URIs, loads the
// modules and reads PIN files. The key never leaves the token: every
// encryption and decryption is a call into the module.
#include "token.h"

#include "code.h"

#include <p11-kit/p11-kit.h>
#include <p11-kit/pin.h>
#include <p11-kit/uri.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.h"
#include "platform.h"

namespace talven_core {

namespace {

// Codes without a name here are shown in hex, so CKR_ARGUMENTS_BAD reads "CKR 0x7". The buffer has
// room for the prefix and the 16 digits of a 64-bit value.
std::string rv_text(CK_RV rv)
{
    switch (rv) {
    case CKR_PIN_INCORRECT: return "CKR_PIN_INCORRECT";
    case CKR_PIN_LOCKED: return "CKR_PIN_LOCKED";
    case CKR_MECHANISM_INVALID: return "CKR_MECHANISM_INVALID";
    case CKR_MECHANISM_PARAM_INVALID: return "CKR_MECHANISM_PARAM_INVALID";
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return "CKR_KEY_FUNCTION_NOT_PERMITTED";
    case CKR_KEY_TYPE_INCONSISTENT: return "CKR_KEY_TYPE_INCONSISTENT";
    case CKR_TOKEN_NOT_PRESENT: return "CKR_TOKEN_NOT_PRESENT";
    case CKR_DEVICE_ERROR: return "CKR_DEVICE_ERROR";
    case CKR_DEVICE_REMOVED: return "CKR_DEVICE_REMOVED";
    case CKR_SESSION_HANDLE_INVALID: return "CKR_SESSION_HANDLE_INVALID";
    case CKR_USER_NOT_LOGGED_IN: return "CKR_USER_NOT_LOGGED_IN";
    case CKR_TEMPLATE_INCONSISTENT: return "CKR_TEMPLATE_INCONSISTENT";
    case CKR_ATTRIBUTE_VALUE_INVALID: return "CKR_ATTRIBUTE_VALUE_INVALID";
    case CKR_GENERAL_ERROR: return "CKR_GENERAL_ERROR";
    default: break;
    }
    char b[32];
    std::snprintf(b, sizeof b, "CKR 0x%lx", static_cast<unsigned long>(rv));
    return b;
}

// The codes that mean "not with this mechanism", on which the probes below try another one. Any
// other error is a real failure and must not be added here, or it would pass for a missing
// mechanism.
bool mechanism_refused(CK_RV rv)
{
    return rv == CKR_MECHANISM_INVALID || rv == CKR_MECHANISM_PARAM_INVALID || rv == CKR_FUNCTION_NOT_SUPPORTED;
}

std::string blank_padded(const unsigned char *p, size_t n)
{
    // PKCS#11 text fields have a fixed width, are padded with blanks and have no terminating zero,
    // so the length must be given. A field of blanks alone gives an empty string.
    std::string s(reinterpret_cast<const char *>(p), n);
    const auto end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The PIN from the terminal on standard input, not echoed.
SecretBytes prompt_pin(const std::string &token)
{
    std::fprintf(stderr, "PIN for token '%s': ", token.c_str());
    std::fflush(stderr);
    termios saved{};
    // tcgetattr fails when standard input is no terminal; then there is no echo to turn off and no
    // state to put back.
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before the echo went off, so that it does not become
        // part of the PIN.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    SecretBytes pin;
    SecretArray<char, 1> c;
    // Reads single bytes with read and not through stdio, which would keep its own buffered copy
    // and could take input past the newline. The end of input or an error ends the PIN as a
    // newline does.
    while (read(STDIN_FILENO, c.data(), 1) == 1 && c[0] != '\n')
        pin.push_back(c[0]);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return pin;
}

} // namespace

// A module loaded through p11-kit, one token's session in it, logged in.
class TokenSession {
public:
    TokenSession(const std::string &uri_text, const std::string &option, const TokenOptions &options,
                 bool read_write)
        : option_(option), verbose_(options.verbose)
    {
        uri_ = p11_kit_uri_new();
        if (uri_ == nullptr)
            throw Failure{"out of memory"};
        // A constructor that throws gets no destructor call, so what open had acquired by then is
        // released here before the error goes on.
        try {
            open(uri_text, options, read_write);
        } catch (...) {
            close();
            throw;
        }
    }
    ~TokenSession() { close(); }
    TokenSession(const TokenSession &) = delete;
    TokenSession &operator=(const TokenSession &) = delete;

    CK_FUNCTION_LIST *f() const { return module_; }
    CK_SESSION_HANDLE session() const { return session_; }
    P11KitUri *uri() const { return uri_; }
    const std::string &label() const { return label_; }
    bool verbose() const { return verbose_; }

    // Two kinds of error: fail throws a UsageError under the name of the option that gave the URI,
    // for things the user can put right, and failed throws a Failure that names the PKCS#11 call
    // and its code.
    [[noreturn]] void fail(const std::string &what) const { throw UsageError{option_ + ": " + what}; }
    [[noreturn]] void failed(const char *call, CK_RV rv) const
    {
        throw Failure{option_ + ": token '" + label_ + "': " + call + " failed: " + rv_text(rv)};
    }

    // The URI's object attributes (object=, id=, type=) as a search template.
    std::vector<CK_ATTRIBUTE> named_attributes() const
    {
        CK_ULONG n = 0;
        CK_ATTRIBUTE *attrs = p11_kit_uri_get_attributes(uri_, &n);
        // Copies the attribute structs but not their values, which still point into the URI's
        // memory. The template is good only while this session object lives and its URI is
        // unchanged.
        return std::vector<CK_ATTRIBUTE>(attrs, attrs + n);
    }

    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> templ) const
    {
        CK_RV rv = module_->C_FindObjectsInit(session_, templ.data(), templ.size());
        if (rv != CKR_OK)
            failed("C_FindObjectsInit", rv);
        // Room for two handles is enough, as callers need to tell none, one and several apart. A
        // result of 2 therefore means "at least two".
        std::vector<CK_OBJECT_HANDLE> found(2);
        CK_ULONG count = 0;
        rv = module_->C_FindObjects(session_, found.data(), found.size(), &count);
        // The search is ended before rv is looked at. A session has one active search at a time,
        // so one left open after an error would make the next C_FindObjectsInit fail.
        module_->C_FindObjectsFinal(session_);
        if (rv != CKR_OK)
            failed("C_FindObjects", rv);
        found.resize(count);
        return found;
    }

private:
    void open(const std::string &uri_text, const TokenOptions &options, bool read_write)
    {
        // The order matters: the repeat check needs the raw text, the module choice needs the
        // parsed URI, the token search needs an initialized module, and the login needs the
        // session and the token's flags.
        refuse_repeated_attributes(uri_text);
        const int parsed = p11_kit_uri_parse(uri_text.c_str(), P11_KIT_URI_FOR_ANY, uri_);
        if (parsed != P11_KIT_URI_OK)
            fail(std::string("not a PKCS#11 URI: ") + p11_kit_uri_message(parsed));
        if (p11_kit_uri_get_pin_value(uri_) != nullptr)
            fail("pin-value is refused: it would sit in the process table; use pin-source=FILE");
        load_module(options.module);
        find_token();
        // PKCS#11 requires CKF_SERIAL_SESSION on every session. Read-write is asked for only where
        // an object will be created or destroyed.
        CK_FLAGS flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
        CK_RV rv = module_->C_OpenSession(slot_, flags, nullptr, nullptr, &session_);
        if (rv != CKR_OK)
            failed("C_OpenSession", rv);
        // Set before login, which may throw, so that close then ends the session.
        open_session_ = true;
        login();
    }

    // The parser keeps the last of a repeated attribute: a URI that says two
    // things is refused instead.
    void refuse_repeated_attributes(const std::string &text) const
    {
        // One list serves both halves of the URI, so a name given once before the question mark
        // and once after it counts as repeated.
        std::vector<std::string> seen;
        const size_t query = text.find('?');
        // Walks the pieces in [from, to) and collects the part before each equals sign.
        // "pkcs11:token=a;object=b?pin-source=f" gives token and object from the path, split at
        // semicolons, and pin-source from the query, split at ampersands.
        const auto each = [&](size_t from, size_t to, char separator) {
            while (from < to) {
                size_t end = text.find(separator, from);
                if (end == std::string::npos || end > to)
                    end = to;
                // The equals sign counts only when it lies inside this piece. The search may run
                // on into a later one, and then the whole piece is the name.
                const std::string name = text.substr(from, text.find('=', from) < end ? text.find('=', from) - from
                                                                                     : end - from);
                // Empty pieces, as from a doubled separator, are let through and not counted as
                // repeats.
                if (!name.empty() && std::find(seen.begin(), seen.end(), name) != seen.end())
                    fail("'" + name + "' appears twice in the URI");
                seen.push_back(name);
                from = end + 1;
            }
        };
        const size_t start = text.compare(0, 7, "pkcs11:") == 0 ? 7 : 0;
        each(start, query == std::string::npos ? text.size() : query, ';');
        if (query != std::string::npos)
            each(query + 1, text.size(), '&');
    }

    // A module runs inside the process that holds the keys: only a regular
    // file that root or this user owns and that no one else may change.
    void check_module_file(const std::string &path) const
    {
        // A name without a slash is resolved by p11-kit and not against the current directory, so
        // a stat here could look at an unrelated file.
        if (path.find('/') == std::string::npos)
            return; // p11-kit's own module directory
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return; // the load says why
        if (!S_ISREG(st.st_mode))
            fail("the PKCS#11 module '" + path + "' is not a regular file");
        // The owner must be root or the effective user, and the group and other write bits must
        // both be clear: mode 0755 passes, 0775 does not.
        if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            fail("the PKCS#11 module '" + path +
                 "' must belong to root or to you and be writable by no one else");
    }

    void load_module(const std::string &option_module)
    {
        const char *path = p11_kit_uri_get_module_path(uri_);
        const char *name = p11_kit_uri_get_module_name(uri_);
        if ((path != nullptr || name != nullptr) && !option_module.empty())
            fail("the URI names its module (module-path or module-name); leave out --pkcs11-module");
        // A module-path wins over a module-name when the URI has both. The option is used only
        // when the URI has neither, as the check above refuses the mix.
        std::string chosen = path != nullptr ? path : option_module;
        if (!chosen.empty()) {
            check_module_file(chosen);
            module_ = p11_kit_module_load(chosen.c_str(), 0);
            if (module_ == nullptr)
                fail("cannot load the PKCS#11 module '" + chosen + "': " + p11_kit_message());
            // A module loaded by path is released on its own in close. One found by name belongs
            // to the list in modules_ and goes with that list.
            owned_module_ = true;
            module_path_ = chosen;
        } else if (name != nullptr) {
            // Loads the configured modules to find one by name. The list is kept until close
            // because module_ is one of its entries.
            modules_ = p11_kit_modules_load(nullptr, 0);
            module_ = modules_ == nullptr ? nullptr : p11_kit_module_for_name(modules_, name);
            if (module_ == nullptr)
                fail(std::string("no PKCS#11 module named '") + name + "' is configured");
        } else {
            fail("no PKCS#11 module: give module-path=... in the URI or --pkcs11-module FILE");
        }
        const CK_RV rv = p11_kit_module_initialize(module_);
        if (rv != CKR_OK) {
            // If chosen is empty, the module came by name, so name is not null here.
            const std::string shown_name = chosen.empty() ? std::string(name) : chosen;
            if (owned_module_)
                p11_kit_module_release(module_);
            // Cleared so that close skips the module: it was not initialized and, if loaded by
            // path, has just been released. A list loaded for a name is still released there.
            module_ = nullptr;
            fail("cannot load the PKCS#11 module '" + shown_name + "': C_Initialize failed: " + rv_text(rv));
        }
        initialized_ = true;
        CK_INFO info;
        if (module_->C_GetInfo(&info) == CKR_OK && !p11_kit_uri_match_module_info(uri_, &info))
            fail("the module does not match the URI's library-manufacturer, library-description or "
                 "library-version");
    }

    void find_token()
    {
        CK_ULONG n = 0;
        // The usual two calls: the first, without a buffer, asks for the number of slots, and the
        // second fills the list. CK_TRUE limits both to slots that hold a token.
        CK_RV rv = module_->C_GetSlotList(CK_TRUE, nullptr, &n);
        std::vector<CK_SLOT_ID> slots(n);
        if (rv == CKR_OK && n > 0)
            rv = module_->C_GetSlotList(CK_TRUE, slots.data(), &n);
        if (rv != CKR_OK)
            failed("C_GetSlotList", rv);
        // The second call may report fewer slots than the first, when a token was pulled out in
        // between; the rest of the vector is cut off.
        slots.resize(n);
        // p11-kit gives all bits set when the URI has no slot-id, and then no slot is ruled out by
        // its number.
        const CK_SLOT_ID wanted_slot = p11_kit_uri_get_slot_id(uri_);
        int matches = 0;
        for (CK_SLOT_ID slot : slots) {
            if (wanted_slot != static_cast<CK_SLOT_ID>(-1) && slot != wanted_slot)
                continue;
            CK_SLOT_INFO slot_info;
            // A slot or token that cannot be queried is passed over like one that does not match,
            // so one bad reader does not hide the others.
            if (module_->C_GetSlotInfo(slot, &slot_info) != CKR_OK || !p11_kit_uri_match_slot_info(uri_, &slot_info))
                continue;
            CK_TOKEN_INFO info;
            if (module_->C_GetTokenInfo(slot, &info) != CKR_OK || !p11_kit_uri_match_token_info(uri_, &info))
                continue;
            // Keeps the first match but goes on counting, so that an ambiguous URI is refused
            // below and not settled by slot order.
            if (matches++ == 0) {
                slot_ = slot;
                token_info_ = info;
            }
        }
        if (matches == 0) {
            const std::string server = client_without_server();
            fail(server.empty() ? std::string("no token matches the URI") : server);
        }
        label_ = blank_padded(token_info_.label, sizeof token_info_.label);
        if (matches > 1)
            fail("more than one token matches the URI; name it with token= or serial=");
    }

    void login()
    {
        // Three cases: a pin-source in the URI is used even if the token does not ask for a login;
        // without one, a token that requires a login leads to a prompt on a terminal; otherwise
        // the session stays without a login.
        const char *source = p11_kit_uri_get_pin_source(uri_);
        SecretBytes pin;
        if (source != nullptr) {
            std::string path = source;
            // Takes both a plain path and the file: form. What follows the prefix is used as it
            // stands, so "file:/run/pin" opens /run/pin.
            if (path.compare(0, 5, "file:") == 0)
                path.erase(0, 5);
            // Read as a key file is: never through a link, never a FIFO or a
            // device that could hold the run, a warning when others may read it.
            const platform::File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!file)
                fail("pin-source: cannot read '" + path + "': " + std::strerror(errno));
            const platform::Entry e = platform::look(file.fd());
            if (!e.regular)
                fail("pin-source: '" + path + "' is not a regular file");
            if (e.shared_read)
                std::fprintf(stderr, "talven: warning: PIN file '%s' is readable by group or others (chmod 600 it)\n",
                             path.c_str());
            constexpr size_t kPinLimit = 1024;
            // One byte more than the limit is asked for, so that a file of exactly 1024 bytes can
            // be told from a longer one, which is refused and not cut short.
            pin.resize(kPinLimit + 1);
            size_t got = 0;
            // A read may return less than asked, so it is repeated until the end of the file (0)
            // or a full buffer.
            for (long n; got < pin.size() && (n = platform::read_some(file.fd(), pin.data() + got,
                                                                         pin.size() - got)) != 0;) {
                if (n < 0)
                    fail("pin-source: cannot read '" + path + "': " + std::strerror(errno));
                got += static_cast<size_t>(n);
            }
            if (got > kPinLimit)
                fail("pin-source: '" + path + "' is longer than a PIN (" + std::to_string(kPinLimit) + " bytes)");
            pin.resize(got);
            // Editors and echo end a file with a newline, which is not part of the PIN. Line ends
            // are stripped from the end only; blanks stay.
            while (!pin.empty() && (pin[pin.size() - 1] == '\n' || pin[pin.size() - 1] == '\r'))
                pin.resize(pin.size() - 1);
        } else if (token_info_.flags & CKF_LOGIN_REQUIRED) {
            if (isatty(STDIN_FILENO) != 1)
                fail("token '" + label_ + "' needs a PIN: give pin-source=FILE in the URI, or run on a terminal");
            pin = prompt_pin(label_);
        } else {
            return;
        }
        const CK_RV rv = module_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR *>(pin.data()),
                                          pin.size());
        // The PIN is dropped before the result is looked at, so the error paths below do not carry
        // it along.
        pin.clear();
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE)
            fail("wrong PIN for token '" + label_ + "'");
        if (rv == CKR_PIN_LOCKED)
            fail("the PIN of token '" + label_ + "' is locked");
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            failed("C_Login", rv);
        // Login state in PKCS#11 is shared by all of the application's sessions with a token. If
        // someone was already logged in, that counts as success, but the flag stays false so that
        // close does not log them out.
        logged_in_ = rv == CKR_OK;
    }

    // Undoes open in reverse: logout, session, module, then the module list and the URI. Each step
    // looks at its own flag or pointer, so this works after a failure at any stage, and the
    // cleared pointers make a second call harmless.
    void close()
    {
        if (module_ != nullptr) {
            if (logged_in_)
                module_->C_Logout(session_);
            if (open_session_)
                module_->C_CloseSession(session_);
            if (initialized_)
                p11_kit_module_finalize(module_);
            if (owned_module_)
                p11_kit_module_release(module_);
            module_ = nullptr;
        }
        if (modules_ != nullptr)
            p11_kit_modules_release(modules_);
        modules_ = nullptr;
        if (uri_ != nullptr)
            p11_kit_uri_free(uri_);
        uri_ = nullptr;
    }

    std::string option_;
    bool verbose_;
    P11KitUri *uri_ = nullptr;
    CK_FUNCTION_LIST **modules_ = nullptr;
    CK_FUNCTION_LIST *module_ = nullptr;
    // How far open got. Each flag is set just after its step succeeds, and close undoes only the
    // steps whose flag is set.
    bool owned_module_ = false, initialized_ = false, open_session_ = false, logged_in_ = false;
    std::string module_path_; // a module loaded by its path

    // p11-kit's client module shows no token when it reaches no server: why
    // not, or empty when this is not that module or a server is there.
    std::string client_without_server() const
    {
        // Goes by the path the module was loaded from, so a module found by name leaves
        // module_path_ empty and gets the general message.
        if (module_path_.find("p11-kit-client") == std::string::npos)
            return {};
        const char *address = std::getenv("P11_KIT_SERVER_ADDRESS");
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string socket;
        if (address != nullptr && *address != '\0') {
            const std::string a = address;
            const std::string unix_path = "unix:path=";
            // Another kind of address has no socket path to look for, so no reason is given and
            // the caller falls back to its general message.
            if (a.compare(0, unix_path.size(), unix_path) != 0)
                return {};
            socket = a.substr(unix_path.size());
            if (!platform::look(socket).exists)
                return "p11-kit's client module reaches no server: nothing listens at '" + socket +
                       "' (P11_KIT_SERVER_ADDRESS); start it with eval \"$(p11-kit server ...)\" in this shell";
            return {};
        }
        if (runtime == nullptr || *runtime == '\0')
            return "p11-kit's client module reaches no server: P11_KIT_SERVER_ADDRESS and XDG_RUNTIME_DIR are "
                   "both unset; start the server with eval \"$(p11-kit server ...)\" in this shell (with "
                   "XDG_RUNTIME_DIR set to a private directory if there is none)";
        // Without an address the socket is looked for under the runtime directory: /run/user/1000
        // gives /run/user/1000/p11-kit/pkcs11.
        socket = std::string(runtime) + "/p11-kit/pkcs11";
        if (!platform::look(socket).exists)
            return "p11-kit's client module reaches no server: P11_KIT_SERVER_ADDRESS is unset and nothing "
                   "listens at '" + socket + "'; start the server with eval \"$(p11-kit server ...)\" in this shell";
        return {};
    }
    CK_SLOT_ID slot_ = 0;
    CK_TOKEN_INFO token_info_{};
    CK_SESSION_HANDLE session_ = 0;
    std::string label_;
};

namespace {

enum class KeyUse { Encrypt, Decrypt };

// Finds the one secret key that the URI names and checks that it can do `use`.
CK_OBJECT_HANDLE find_key(const TokenSession &t, KeyUse use)
{
    std::vector<CK_ATTRIBUTE> templ = t.named_attributes();
    // A label or an id must be present. With type= alone, or no object attribute, the search could
    // settle on whatever single key the token happens to hold.
    bool named = false;
    for (const CK_ATTRIBUTE &a : templ)
        named = named || a.type == CKA_LABEL || a.type == CKA_ID;
    if (!named)
        t.fail("name the key with object=LABEL or id=... in the URI");
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    // The template stores the address of secret, so that variable must outlive the search.
    templ.push_back({CKA_CLASS, &secret, sizeof secret});
    const std::vector<CK_OBJECT_HANDLE> found = t.find(templ);
    if (found.empty())
        t.fail("no secret key in token '" + t.label() + "' matches the URI");
    if (found.size() > 1)
        t.fail("more than one key in token '" + t.label() + "' matches the URI; add id=...");
    const CK_OBJECT_HANDLE key = found[0];

    CK_KEY_TYPE type = 0;
    CK_ULONG length = 0;
    // The starting values matter where the token leaves an attribute unfilled: it then counts as
    // no permission to encrypt or decrypt, and as no reason for the warning.
    CK_BBOOL encrypt = CK_FALSE, decrypt = CK_FALSE, extractable = CK_FALSE, sensitive = CK_TRUE;
    CK_ATTRIBUTE attrs[] = {
        {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_VALUE_LEN, &length, sizeof length},
        {CKA_ENCRYPT, &encrypt, sizeof encrypt},
        {CKA_DECRYPT, &decrypt, sizeof decrypt},
        {CKA_EXTRACTABLE, &extractable, sizeof extractable},
        {CKA_SENSITIVE, &sensitive, sizeof sensitive},
    };
    // A token may refuse single attributes (CKR_ATTRIBUTE_TYPE_INVALID and the
    // like) while filling in the others; those it refused read as unavailable.
    const CK_RV rv = t.f()->C_GetAttributeValue(t.session(), key, attrs, sizeof attrs / sizeof attrs[0]);
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID)
        t.failed("C_GetAttributeValue", rv);
    // The index is the position in attrs, so reordering that array means changing the numbers
    // below as well.
    auto have = [&](size_t i) { return attrs[i].ulValueLen != CK_UNAVAILABLE_INFORMATION; };
    if (!have(0) || type != CKK_AES || !have(1) || length != 16)
        t.fail("the key in token '" + t.label() + "' is not an AES-128 key");
    if (use == KeyUse::Encrypt && !(have(2) && encrypt))
        t.fail("the key in token '" + t.label() + "' may not encrypt (CKA_ENCRYPT is false)");
    if (use == KeyUse::Decrypt && !(have(3) && decrypt))
        t.fail("the key in token '" + t.label() + "' may not decrypt (CKA_DECRYPT is false)");
    // Warns but goes on: a key that can leave the token still works. An attribute that the token
    // did not report raises no warning.
    if ((have(4) && extractable) || (have(5) && !sensitive))
        std::fprintf(stderr,
                     "talven: warning: the token lets its key out (CKA_EXTRACTABLE true or CKA_SENSITIVE false); "
                     "a key meant to stay in the token should be made with 'talven keygen pkcs11:...'\n");
    return key;
}

constexpr size_t kBlock = 16;
constexpr size_t kRecord = QR_CODE_LEN;

// Seals codes with a key that stays in the token. The constructor finds the key and picks the
// mechanism by trial; codes then fills plain_ with records, seals them into sealed_ by one of two
// routes, and writes the hex texts. Both routes give the same bytes, since the ECB one does the
// CBC chaining itself. The buffers and the session are shared between calls, so one object serves
// one caller at a time.
class TokenSealer : public Sealer {
public:
    TokenSealer(std::unique_ptr<TokenSession> session, size_t chunk) : t_(std::move(session))
    {
        key_ = find_key(*t_, KeyUse::Encrypt);
        // Chunks where ECB is offered; else one call per code, CBC first.
        const bool ecb = works(CKM_AES_ECB);
        // CBC is tried only when its answer can matter: when no chunks were asked for, or when ECB
        // is missing. A chunk of 100 on a token without ECB therefore falls back to CBC with
        // chunk_ left at 1.
        const bool cbc = chunk == 0 || !ecb ? works(CKM_AES_CBC) : false;
        if (chunk > 0 && ecb) {
            chunk_ = chunk;
            mechanism_ = CKM_AES_ECB;
        } else if (cbc) {
            mechanism_ = CKM_AES_CBC;
        } else if (ecb) {
            mechanism_ = CKM_AES_ECB;
        } else {
            t_->fail("token '" + t_->label() + "' offers neither CKM_AES_CBC nor CKM_AES_ECB for the key");
        }
        // Room for a whole chunk from the start.
        plain_.reserve(chunk_ * kRecord);
        sealed_.reserve(chunk_ * kRecord);
        chained_.reserve(chunk_ * kBlock);
        out_.reserve(chunk_ * kBlock);
        if (t_->verbose())
            std::fprintf(stderr, "talven: sealing in token '%s' with %s\n", t_->label().c_str(),
                         mechanism_ == CKM_AES_CBC ? "CKM_AES_CBC from a zero IV, one call per code"
                         : chunk_ > 1 ? ("CKM_AES_ECB, the chaining done here, in chunks of " +
                                         std::to_string(chunk_) + " codes").c_str()
                                      : "CKM_AES_ECB, the chaining done here, one code at a time");
    }

    size_t chunk() const override { return chunk_; }

    void codes(Request *requests, size_t n, char *texts) override
    {
        for (size_t done = 0; done < n;) {
            // A chunk is at most chunk_ codes and the last may be shorter: 250 codes in chunks of
            // 100 go as 100, 100 and 50. chunk_ is at least 1, without which this loop would not
            // advance.
            const size_t part = std::min(n - done, chunk_);
            plain_.resize(part * kRecord);
            sealed_.resize(part * kRecord);
            for (size_t i = 0; i < part; ++i) {
                // The record is built in place in the plain buffer, so no second copy of it is
                // made here.
                qr_code &rec = *reinterpret_cast<qr_code *>(plain_.data() + i * kRecord);
                const int status = plain_record(requests[done + i], rec);
                if (status != QR_OK) {
                    plain_.clear();
                    throw Failure{"the library refused the arguments (status " + std::to_string(status) + ")"};
                }
            }
            try {
                if (mechanism_ == CKM_AES_CBC)
                    seal_cbc(part);
                else
                    seal_ecb(part);
            } catch (...) {
                // The plain records are dropped on the way out too, as this object may live on
                // after the exception. Texts of earlier chunks are already written by then.
                plain_.clear();
                throw;
            }
            plain_.clear();
            // Texts are placed by their index in the whole request, done + i, while sealed_ is
            // indexed within the chunk.
            for (size_t i = 0; i < part; ++i)
                qr_code_to_hex(reinterpret_cast<const qr_code *>(sealed_.data() + i * kRecord),
                               texts + (done + i) * QR_CODE_HEX_LEN);
            done += part;
        }
    }

private:
    // Whether the token encrypts with `mechanism` under the key: one block of
    // zeros, its result dropped.
    bool works(CK_MECHANISM_TYPE mechanism)
    {
        // A real encryption is tried because a token may list a mechanism and still refuse it for
        // this key. The IV is passed for CBC only; ECB takes no parameter.
        unsigned char iv[kBlock] = {}, in[kBlock] = {}, out[kBlock];
        CK_MECHANISM m{mechanism, mechanism == CKM_AES_CBC ? iv : nullptr,
                       mechanism == CKM_AES_CBC ? sizeof iv : 0};
        CK_RV rv = t_->f()->C_EncryptInit(t_->session(), &m, key_);
        if (mechanism_refused(rv))
            return false;
        if (rv == CKR_KEY_FUNCTION_NOT_PERMITTED)
            t_->fail("the key in token '" + t_->label() + "' may not encrypt");
        if (rv != CKR_OK)
            t_->failed("C_EncryptInit", rv);
        CK_ULONG length = sizeof out;
        rv = t_->f()->C_Encrypt(t_->session(), in, sizeof in, out, &length);
        // Some refusals come only with the data and not at the init call, so both results are
        // checked the same way.
        if (mechanism_refused(rv))
            return false;
        if (rv != CKR_OK)
            t_->failed("C_Encrypt", rv);
        return true;
    }

    void seal_cbc(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            // Each record starts its own CBC chain from a zero IV, so the operation is set up anew
            // for each one. Running them on in one operation would chain a record to the one
            // before it.
            unsigned char iv[kBlock] = {};
            CK_MECHANISM m{CKM_AES_CBC, iv, sizeof iv};
            CK_RV rv = t_->f()->C_EncryptInit(t_->session(), &m, key_);
            if (rv != CKR_OK)
                t_->failed("C_EncryptInit", rv);
            // On input the room in the output, on return the bytes written. No padding is added,
            // so it must come back unchanged.
            CK_ULONG length = kRecord;
            rv = t_->f()->C_Encrypt(t_->session(), plain_.data() + i * kRecord, kRecord,
                                    sealed_.data() + i * kRecord, &length);
            if (rv != CKR_OK || length != kRecord)
                t_->failed("C_Encrypt", rv);
        }
    }

    // CBC over n records as three rounds of ECB: block 1 of every record, then
    // block 2 of each XOR its sealed block 1, then block 3 the same way.
    void seal_ecb(size_t n)
    {
        // chained_ and out_ hold one block per record, packed side by side, whereas plain_ and
        // sealed_ hold whole records.
        chained_.resize(n * kBlock);
        out_.resize(n * kBlock);
        CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
        CK_RV rv = t_->f()->C_EncryptInit(t_->session(), &m, key_);
        if (rv != CKR_OK)
            t_->failed("C_EncryptInit", rv);
        // A block needs the sealed block before it, so blocks of one record cannot share a call,
        // but the same block of n records can. The calls into the token therefore number one per
        // block position and not one per record.
        for (size_t b = 0; b < kRecord / kBlock; ++b) {
            for (size_t i = 0; i < n; ++i) {
                const unsigned char *p = plain_.data() + i * kRecord + b * kBlock;
                // The first block has no predecessor and is taken as it is, which equals a zero
                // IV. With 48-byte records, block index 2 of record 1 lies at 48 + 32 = 80 and is
                // combined with the sealed block at 64.
                const unsigned char *prev = b == 0 ? nullptr : sealed_.data() + i * kRecord + (b - 1) * kBlock;
                unsigned char *x = chained_.data() + i * kBlock;
                for (size_t k = 0; k < kBlock; ++k)
                    x[k] = static_cast<unsigned char>(p[k] ^ (prev != nullptr ? prev[k] : 0));
            }
            CK_ULONG length = n * kBlock;
            rv = t_->f()->C_EncryptUpdate(t_->session(), chained_.data(), n * kBlock, out_.data(), &length);
            if (rv != CKR_OK || length != n * kBlock) {
                chained_.clear();
                CK_ULONG rest = 0;
                t_->f()->C_EncryptFinal(t_->session(), nullptr, &rest);
                t_->failed("C_EncryptUpdate", rv);
            }
            // Spreads the results back into their records. This must be done before the next
            // round, which reads them as prev.
            for (size_t i = 0; i < n; ++i)
                std::memcpy(sealed_.data() + i * kRecord + b * kBlock, out_.data() + i * kBlock, kBlock);
        }
        chained_.clear();
        unsigned char last[kBlock];
        // Each update has already returned whole blocks, so the final call, which ends the
        // operation in the session, must have nothing left to give.
        CK_ULONG rest = sizeof last;
        rv = t_->f()->C_EncryptFinal(t_->session(), last, &rest);
        if (rv != CKR_OK || rest != 0)
            t_->failed("C_EncryptFinal", rv);
    }

    std::unique_ptr<TokenSession> t_;
    CK_OBJECT_HANDLE key_ = 0;
    CK_MECHANISM_TYPE mechanism_ = CKM_AES_CBC;
    // Codes per round trip. Stays 1 unless chunks were asked for and the token offers ECB.
    size_t chunk_ = 1;
    // Plain records and the blocks chained from them: wiped as they are
    // done with, and whole (every byte of room) when they grow or die.
    SecretBuffer<unsigned char> plain_, chained_;
    std::vector<unsigned char> sealed_, out_;
};

// Decrypts single blocks with a key that stays in the token. The first block decides the
// mechanism, which is then kept in mechanism_ for the rest. block either returns true or throws,
// so a token's failure is not mistaken for a bad block.
class TokenDecrypter : public BlockDecrypter {
public:
    explicit TokenDecrypter(std::unique_ptr<TokenSession> session) : t_(std::move(session))
    {
        key_ = find_key(*t_, KeyUse::Decrypt);
    }

    // One block: CKM_AES_ECB, or where the token refuses it CKM_AES_CBC from a
    // zero IV (the same for a single block). The choice sticks after the first.
    bool block(const uint8_t in[16], uint8_t out[16]) override
    {
        // Zero stands for "not yet chosen". If the trial throws, for example because the token was
        // removed, it stays zero and the next call tries again.
        if (mechanism_ == 0) {
            if (decrypt(CKM_AES_ECB, in, out, true)) {
                mechanism_ = CKM_AES_ECB;
                return true;
            }
            // Chosen before it has been tried: if the token refuses CBC as well, the call below is
            // no longer probing and throws.
            mechanism_ = CKM_AES_CBC;
            if (t_->verbose())
                std::fprintf(stderr, "talven: token '%s' refuses CKM_AES_ECB; decrypting with CKM_AES_CBC\n",
                             t_->label().c_str());
        }
        return decrypt(mechanism_, in, out, false);
    }

private:
    // With probing set, a refused mechanism returns false so that the caller can try another;
    // without it, the same answer is an error like the rest.
    bool decrypt(CK_MECHANISM_TYPE mechanism, const uint8_t in[16], uint8_t out[16], bool probing)
    {
        // CBC decryption XORs the IV into the first block, so a zero IV leaves the plain block
        // result, the same as ECB.
        unsigned char iv[kBlock] = {};
        CK_MECHANISM m{mechanism, mechanism == CKM_AES_CBC ? iv : nullptr,
                       mechanism == CKM_AES_CBC ? sizeof iv : 0};
        CK_RV rv = t_->f()->C_DecryptInit(t_->session(), &m, key_);
        if (probing && mechanism_refused(rv))
            return false;
        if (rv == CKR_KEY_FUNCTION_NOT_PERMITTED)
            t_->fail("the key in token '" + t_->label() + "' may not decrypt");
        if (rv != CKR_OK)
            t_->failed("C_DecryptInit", rv);
        CK_ULONG length = kBlock;
        // The PKCS#11 signature takes a non-const input pointer, hence the cast; the input is only
        // read.
        rv = t_->f()->C_Decrypt(t_->session(), const_cast<uint8_t *>(in), kBlock, out, &length);
        if (probing && mechanism_refused(rv))
            return false;
        if (rv != CKR_OK || length != kBlock)
            t_->failed("C_Decrypt", rv);
        return true;
    }

    std::unique_ptr<TokenSession> t_;
    CK_OBJECT_HANDLE key_ = 0;
    CK_MECHANISM_TYPE mechanism_ = 0;
};

} // namespace

bool tokens_supported() { return true; }

std::unique_ptr<Sealer> token_sealer(const std::string &uri, const std::string &option,
                                     const TokenOptions &options)
{
    // A read-only session is enough to use a key. The sealer owns the session, so the login lasts
    // as long as the sealer does.
    return std::make_unique<TokenSealer>(std::make_unique<TokenSession>(uri, option, options, false),
                                         options.chunk);
}

std::unique_ptr<BlockDecrypter> token_decrypter(const std::string &uri, const std::string &option,
                                                const TokenOptions &options)
{
    return std::make_unique<TokenDecrypter>(std::make_unique<TokenSession>(uri, option, options, false));
}

void create_token_key(const std::string &uri, const std::string &option, const TokenOptions &options,
                      const uint8_t *value, const std::string *label_text)
{
    // Creating a token object needs a read-write session.
    TokenSession t(uri, option, options, true);
    // A label given by the caller replaces the URI's object=. It is set before the attributes are
    // fetched below, so that the checks and the template both see the new one.
    if (label_text != nullptr) {
        CK_ATTRIBUTE named{CKA_LABEL, const_cast<char *>(label_text->data()), label_text->size()};
        p11_kit_uri_set_attribute(t.uri(), &named);
    }
    CK_ATTRIBUTE *label = p11_kit_uri_get_attribute(t.uri(), CKA_LABEL);
    CK_ATTRIBUTE *id = p11_kit_uri_get_attribute(t.uri(), CKA_ID);
    if (label == nullptr)
        t.fail("name the new key with object=LABEL in the URI");
    const std::string_view name(static_cast<const char *>(label->pValue), label->ulValueLen);
    if (!key_object_name(name))
        t.fail(std::string("object=: expected ") + kKeyObjectNameRule + ", got " + shown(name));
    // Any object of that label or id: a new key never shares either.
    for (CK_ATTRIBUTE *a : {label, id}) {
        if (a == nullptr)
            continue;
        // Searches by this one attribute and without a class, so a certificate or public key with
        // the same label blocks the new key too. Label and id are looked up apart, since together
        // they would match only an object that has both.
        std::vector<CK_ATTRIBUTE> templ{*a};
        if (!t.find(templ).empty())
            t.fail(std::string("token '") + t.label() + "' already holds an object with that " +
                   (a == label ? "label" : "id") + "; a key is never replaced");
    }

    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_ULONG length = 16;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // The key is stored in the token, visible only after login, not readable or extractable, and
    // limited to encrypting and decrypting. Label and id point into the URI's memory, and the
    // others at the locals above, which must last until the call that creates the key.
    std::vector<CK_ATTRIBUTE> templ{
        {CKA_TOKEN, &yes, sizeof yes},         {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},     {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_ENCRYPT, &yes, sizeof yes},       {CKA_DECRYPT, &yes, sizeof yes},
        {CKA_WRAP, &no, sizeof no},            {CKA_UNWRAP, &no, sizeof no},
        {CKA_SIGN, &no, sizeof no},            {CKA_VERIFY, &no, sizeof no},
        {CKA_DERIVE, &no, sizeof no},
        {CKA_KEY_TYPE, &aes, sizeof aes},      *label,
    };
    if (id != nullptr)
        templ.push_back(*id);
    CK_OBJECT_HANDLE made = 0;
    CK_RV rv;
    // Without a value the token makes the key itself and needs its length. With one, CKA_VALUE
    // already fixes the length, and PKCS#11 does not allow CKA_VALUE_LEN there, but the class must
    // be given.
    if (value == nullptr) {
        templ.push_back({CKA_VALUE_LEN, &length, sizeof length});
        CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
        rv = t.f()->C_GenerateKey(t.session(), &m, templ.data(), templ.size(), &made);
        if (rv != CKR_OK)
            t.failed("C_GenerateKey", rv);
    } else {
        // An attribute holds a non-const pointer, so it is given a local copy and not the caller's
        // const bytes. value must have at least copy.size() bytes.
        Key copy;
        std::memcpy(copy.data(), value, copy.size());
        templ.push_back({CKA_CLASS, &secret, sizeof secret});
        templ.push_back({CKA_VALUE, copy.data(), copy.size()});
        rv = t.f()->C_CreateObject(t.session(), templ.data(), templ.size(), &made);
        if (rv != CKR_OK)
            t.failed("C_CreateObject", rv);
    }
}

bool destroy_token_key(const std::string &uri, const std::string &option, const TokenOptions &options,
                       const std::string *label_text) noexcept
{
    // For use in cleaning up: nothing is thrown, and a false result covers every reason, from a
    // URI that does not parse to a refused destroy.
    try {
        TokenSession t(uri, option, options, true);
        if (label_text != nullptr) {
            CK_ATTRIBUTE named{CKA_LABEL, const_cast<char *>(label_text->data()), label_text->size()};
            p11_kit_uri_set_attribute(t.uri(), &named);
        }
        CK_ATTRIBUTE *label = p11_kit_uri_get_attribute(t.uri(), CKA_LABEL);
        if (label == nullptr)
            return false;
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        // Searches by label and class, so an object of another class with the same label is not
        // touched. The id plays no part.
        std::vector<CK_ATTRIBUTE> templ{*label, {CKA_CLASS, &secret, sizeof secret}};
        // The label was free when the key was made: one object holds it.
        const std::vector<CK_OBJECT_HANDLE> found = t.find(templ);
        // With none there is nothing to destroy, and with several it is not clear which key was
        // meant, so neither case deletes anything.
        if (found.size() != 1)
            return false;
        return t.f()->C_DestroyObject(t.session(), found[0]) == CKR_OK;
    } catch (...) {
        return false;
    }
}

} // namespace talven_core
