// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Sheets through cairo's PDF surface, which writes each page when it is
// finished: all a label leaves in memory is cairo's note of the objects it
// wrote (about 150 bytes, for the cross-reference table at the end). The pages
// go to a nameless temporary file as they are made and are copied to the
// output by save(). Captions are drawn in a TrueType font through FreeType,
// embedded and subset by cairo; the default is DejaVu Sans as fontconfig finds
// it, or on Windows the DejaVuSans.ttf that ships beside talven.exe.
#include "sheet.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>
#endif
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "errors.h"
#include "io.h"
#include "platform.h"
#include "qr_render.h"
#include "request.h"
#include "sheet_layout.h"

namespace talven_core {

namespace {

constexpr const char *kDefaultFamily = "DejaVu Sans";

// FreeType, fontconfig and cairo's caches, shared by the sheets alive in the
// process. Cairo keeps the fonts it used after their last user is gone, and
// fontconfig its configuration; when the last sheet dies both are emptied and
// FreeType closed, so that every block they took is returned (memory checkers
// see none left behind).
std::mutex users_lock;
size_t users = 0;
FT_Library library = nullptr;

struct FontUser {
    FontUser()
    {
        const std::lock_guard<std::mutex> hold(users_lock);
        if (users == 0 && FT_Init_FreeType(&library) != 0)
            throw Failure{"PDF sheet: FreeType cannot start"};
#ifdef _WIN32
        // A static cairo on Windows makes its locks (critical sections) on
        // the first call that asks for them, and its FreeType fonts take one
        // before that: a pattern first, which makes them all.
        if (users == 0)
            cairo_pattern_destroy(cairo_pattern_create_rgba(0, 0, 0, 1));
#endif
        ++users;
    }
    ~FontUser()
    {
        const std::lock_guard<std::mutex> hold(users_lock);
        if (--users != 0)
            return;
        cairo_debug_reset_static_data();
#ifndef _WIN32
        FcFini();
#endif
        FT_Done_FreeType(library);
        library = nullptr;
    }
    FontUser(const FontUser &) = delete;
    FontUser &operator=(const FontUser &) = delete;
};

FT_Library freetype() { return library; }

#ifdef _WIN32
// FreeType opens a file by its name in the ANSI code page, which cannot spell
// every name: the file is read here through its UTF-8 name, into memory that
// the face frees when it is done.
constexpr long kLargestFont = 256L << 20;

void free_font_bytes(void *object)
{
    auto *face = static_cast<FT_Face>(object);
    delete static_cast<std::vector<unsigned char> *>(face->generic.data);
}

FT_Error new_face(const std::string &file, FT_Face &face)
{
    platform::File in = platform::open_read(file);
    if (!in)
        return FT_Err_Cannot_Open_Resource;
    auto bytes = std::make_unique<std::vector<unsigned char>>();
    std::vector<unsigned char> block(64 * 1024);
    for (;;) {
        const long n = platform::read_some(in.fd(), block.data(), block.size());
        if (n < 0)
            return FT_Err_Cannot_Open_Stream;
        if (n == 0)
            break;
        if (static_cast<long>(bytes->size()) + n > kLargestFont)
            return FT_Err_Out_Of_Memory;
        bytes->insert(bytes->end(), block.data(), block.data() + n);
    }
    const FT_Error error =
        FT_New_Memory_Face(freetype(), bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face);
    if (error != 0)
        return error;
    face->generic.data = bytes.release();
    face->generic.finalizer = free_font_bytes;
    return 0;
}
#else
FT_Error new_face(const std::string &file, FT_Face &face) { return FT_New_Face(freetype(), file.c_str(), 0, &face); }
#endif

// The face of a font file with a Unicode character map, or null with the
// FreeType error.
FT_Face open_face(const std::string &file, FT_Error &error)
{
    FT_Face face = nullptr;
    error = new_face(file, face);
    if (error != 0)
        return nullptr;
    if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        FT_Done_Face(face);
        error = FT_Err_Invalid_CharMap_Format;
        return nullptr;
    }
    return face;
}

#ifdef _WIN32
std::string utf8(const std::wstring &text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The default caption font on Windows: DejaVu Sans as the zip and the
// installer carry it beside talven.exe, or installed in the system's fonts
// folder; otherwise Arial, the system's own counterpart of Helvetica.
FT_Face default_face(std::string &name)
{
    std::vector<wchar_t> buffer(32768);
    std::wstring exe(buffer.data(), GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    const std::wstring program = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    const UINT length = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    const std::wstring fonts = std::wstring(buffer.data(), length < buffer.size() ? length : 0) + L"\\Fonts\\";
    const struct {
        std::wstring file;
        const char *family;
    } choices[] = {
        {program + L"DejaVuSans.ttf", kDefaultFamily},
        {fonts + L"DejaVuSans.ttf", kDefaultFamily},
        {fonts + L"arial.ttf", "Arial"},
    };
    FT_Error error = 0;
    for (const auto &c : choices)
        if (!c.file.empty() && c.file.front() != L'\\')
            if (FT_Face face = open_face(utf8(c.file), error)) {
                name = c.family;
                return face;
            }
    throw Failure{"PDF sheet: no font for captions: DejaVuSans.ttf is not beside talven.exe nor in the system's "
                  "fonts, and there is no Arial; give --font FILE.ttf"};
}
#else
// Where Debian's fonts-dejavu-core puts it, for a system whose fontconfig
// does not know it.
constexpr const char *kDefaultFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file fontconfig picks for a family, with the family it found.
std::string fontconfig_file(const char *family, std::string &found)
{
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(family));
    if (pattern == nullptr)
        return {};
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8 *value = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
        file = reinterpret_cast<const char *>(value);
        if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
            found = reinterpret_cast<const char *>(value);
    }
    if (match != nullptr)
        FcPatternDestroy(match);
    return file;
}

// The default caption font: DejaVu Sans, from fontconfig or where Debian
// puts it; otherwise whatever fontconfig gives for Helvetica.
FT_Face default_face(std::string &name)
{
    FT_Error error = 0;
    std::string found;
    std::string file = fontconfig_file(kDefaultFamily, found);
    if (!file.empty() && strcasecmp(found.c_str(), kDefaultFamily) == 0)
        if (FT_Face face = open_face(file, error)) {
            name = kDefaultFamily;
            return face;
        }
    if (FT_Face face = open_face(kDefaultFile, error)) {
        name = kDefaultFamily;
        return face;
    }
    found.clear();
    file = fontconfig_file("Helvetica", found);
    if (!file.empty())
        if (FT_Face face = open_face(file, error)) {
            name = found.empty() ? file : found;
            return face;
        }
    throw Failure{"PDF sheet: no font for captions on this system: install fonts-dejavu-core, or give --font FILE.ttf"};
}
#endif

// The bit of pixel x in its byte of a row of cairo's 1-bit images: they are
// 32-bit words in the machine's order, the first pixel in the lowest bit on a
// little-endian machine and in the highest on a big-endian one.
unsigned pixel_bit(int x)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 0x80u >> (x % 8);
#else
    return 1u << (x % 8);
#endif
}

void done_face(void *face) { FT_Done_Face(static_cast<FT_Face>(face)); }

const cairo_user_data_key_t kFaceKey{};

} // namespace

struct Sheet::Impl {
    FontUser fonts; // first in, last out
    SheetOptions o;
    SheetLayout l;
    std::string font_name;     // for messages: the family, or the file given
    bool font_given = false;
    FT_Face face = nullptr;    // owned by `font` once that is made
    cairo_font_face_t *font = nullptr;
    cairo_scaled_font_t *measure = nullptr; // at kCaptionPt, unhinted as in the PDF
    platform::File spool;
    std::vector<unsigned char> pending; // written to the spool a block at a time
    int spool_errno = 0;
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = nullptr;
    size_t count = 0;
    bool saved = false;
    // Scratch space that encode() refills on each call, to avoid a new allocation per caption.
    // Being mutable, it makes even the const caption_fault() unfit for concurrent calls on one
    // Sheet.
    mutable std::vector<uint32_t> points;

    Impl() = default;
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    ~Impl()
    {
        if (cr != nullptr)
            cairo_destroy(cr);
        if (surface != nullptr)
            cairo_surface_destroy(surface);
        if (measure != nullptr)
            cairo_scaled_font_destroy(measure);
        if (font != nullptr)
            cairo_font_face_destroy(font);
        else if (face != nullptr)
            FT_Done_Face(face);
    }

    static cairo_status_t write(void *closure, const unsigned char *data, unsigned int length)
    {
        auto *s = static_cast<Impl *>(closure);
        if (s->spool_errno != 0)
            return CAIRO_STATUS_WRITE_ERROR;
        s->pending.insert(s->pending.end(), data, data + length);
        return s->pending.size() >= 64 * 1024 && !s->flush() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
    }

    bool flush()
    {
        if (!pending.empty() && !platform::write_all(spool.fd(), pending.data(), pending.size())) {
            spool_errno = errno != 0 ? errno : EIO;
            return false;
        }
        pending.clear();
        return true;
    }

    void check(const char *what)
    {
        cairo_status_t status = cr != nullptr ? cairo_status(cr) : CAIRO_STATUS_SUCCESS;
        if (status == CAIRO_STATUS_SUCCESS && surface != nullptr)
            status = cairo_surface_status(surface);
        if (spool_errno != 0)
            throw Failure{std::string("PDF sheet: ") + what + " failed: cannot write the temporary file: " +
                          std::strerror(spool_errno)};
        if (status != CAIRO_STATUS_SUCCESS)
            throw Failure{std::string("PDF sheet: ") + what + " failed: " + cairo_status_to_string(status)};
    }

    // Why the font cannot show the caption, or empty.
    std::string fault(std::string_view caption) const
    {
        std::string why = caption_points(caption, points);
        if (!why.empty())
            return why;
        for (uint32_t cp : points) {
            const FriBidiCharType type = fribidi_get_bidi_type(cp);
            if (FRIBIDI_IS_EXPLICIT(type) || FRIBIDI_IS_ISOLATE(type))
                return "holds a control of the writing direction; a caption is plain text";
            // (fribidi's own FRIBIDI_IS_RTL_LETTER lacks a pair of brackets)
            constexpr FriBidiCharType rtl_letter = FRIBIDI_MASK_LETTER | FRIBIDI_MASK_RTL;
            if ((type & rtl_letter) == rtl_letter)
                return shown(utf8_of(cp)) + " is written right to left, which captions cannot show";
            if (FT_Get_Char_Index(face, cp) == 0)
                return shown(utf8_of(cp)) + " is not in the font " + font_name +
                       (font_given ? "" : "; give --font FILE.ttf with a font for it");
        }
        return {};
    }

    // The caption's size in points that fits the label, or 0.
    double fitted_size(const std::string &text) const
    {
        if (text.empty())
            return kCaptionPt;
        cairo_text_extents_t e;
        cairo_scaled_font_text_extents(measure, text.c_str(), &e);
        const double width = e.x_advance;
        if (width <= l.cell_w)
            return kCaptionPt;
        const double size = kCaptionPt * l.cell_w / width;
        return size >= kMinCaptionPt ? size : 0;
    }

    // y of PDF's way up as cairo's, which grows downwards from the top.
    double down(double y) const { return l.page_h - y; }

    void line(double x1, double y1, double x2, double y2)
    {
        cairo_move_to(cr, x1, down(y1));
        cairo_line_to(cr, x2, down(y2));
    }

    void cut_marks()
    {
        const double len = std::min(kCutMarkMm * kPtPerMm, std::min(l.margin, l.margin_top) - 1 * kPtPerMm);
        const double left = l.margin, top = l.page_h - l.margin_top;
        const double right = left + l.cols * l.cell_w + (l.cols - 1) * l.gap;
        const double bottom = top - (l.rows * l.cell_h + (l.rows - 1) * l.gap_y);
        for (int c = 0; c < l.cols; ++c)
            for (double x : {left + c * (l.cell_w + l.gap), left + c * (l.cell_w + l.gap) + l.cell_w}) {
                line(x, top + 0.5 * kPtPerMm, x, top + 0.5 * kPtPerMm + len);
                line(x, bottom - 0.5 * kPtPerMm, x, bottom - 0.5 * kPtPerMm - len);
            }
        for (int r = 0; r < l.rows; ++r)
            for (double y : {top - r * (l.cell_h + l.gap_y), top - r * (l.cell_h + l.gap_y) - l.cell_h}) {
                line(left - 0.5 * kPtPerMm, y, left - 0.5 * kPtPerMm - len, y);
                line(right + 0.5 * kPtPerMm, y, right + 0.5 * kPtPerMm + len, y);
            }
        cairo_set_line_width(cr, 0.25);
        cairo_stroke(cr);
    }

    // The symbol as one image mask of a bit per module, painted black where
    // the module is dark and never smoothed: a single drawing call per symbol
    // (a path of rectangles, even with runs merged, took four times as long
    // and seven times the bytes through cairo, which writes every corner of
    // every rectangle).
    void symbol(const Modules &m)
    {
        cairo_surface_t *bits = cairo_image_surface_create(CAIRO_FORMAT_A1, m.width, m.width);
        if (cairo_surface_status(bits) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(bits);
            unsigned char *data = cairo_image_surface_get_data(bits);
            const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(bits));
            for (int y = 0; y < m.width; ++y) {
                unsigned char *row = data + static_cast<size_t>(y) * stride;
                for (int x = 0; x < m.width; ++x)
                    if (m.at(x, y))
                        row[x / 8] = static_cast<unsigned char>(row[x / 8] | pixel_bit(x));
            }
            cairo_surface_mark_dirty(bits);
        }
        cairo_pattern_t *mask = cairo_pattern_create_for_surface(bits);
        cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
        cairo_mask(cr, mask);
        cairo_pattern_destroy(mask);
        cairo_surface_destroy(bits);
    }
};

Sheet::Sheet(const SheetOptions &options) : impl_(std::make_unique<Impl>())
{
    Impl &s = *impl_;
    s.o = options;
    s.l = lay_out(options);

    if (options.font_file.empty()) {
        s.face = default_face(s.font_name);
    } else {
        FT_Error error = 0;
        s.face = open_face(options.font_file, error);
        if (s.face == nullptr) {
            char code[16];
            std::snprintf(code, sizeof code, "%d", error);
            throw UsageError{"--font: cannot load " + shown(options.font_file) +
                             " as a TrueType font (FreeType error " + code + ")"};
        }
        s.font_name = options.font_file;
        s.font_given = true;
    }
    s.font = cairo_ft_font_face_create_for_ft_face(s.face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_set_user_data(s.font, &kFaceKey, s.face, done_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(s.font);
        s.font = nullptr;
        throw Failure{"PDF sheet: out of memory"};
    }
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, kCaptionPt, kCaptionPt);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t *unhinted = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(unhinted, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(unhinted, CAIRO_HINT_STYLE_NONE);
    s.measure = cairo_scaled_font_create(s.font, &size, &identity, unhinted);
    cairo_font_options_destroy(unhinted);
    if (cairo_scaled_font_status(s.measure) != CAIRO_STATUS_SUCCESS)
        throw UsageError{"--font: cannot use " + s.font_name + " for captions: " +
                         cairo_status_to_string(cairo_scaled_font_status(s.measure))};

    s.spool = platform::anonymous_file();
    if (!s.spool)
        throw Failure{std::string("PDF sheet: cannot make a temporary file: ") + std::strerror(errno)};
    s.pending.reserve(64 * 1024 + 4096);
    s.surface = cairo_pdf_surface_create_for_stream(&Impl::write, &s, s.l.page_w, s.l.page_h);
    cairo_pdf_surface_set_metadata(s.surface, CAIRO_PDF_METADATA_CREATOR, "talven");
    s.cr = cairo_create(s.surface);
    s.check("starting the document");
    cairo_set_source_rgb(s.cr, 0, 0, 0);
    cairo_set_font_face(s.cr, s.font);
}

Sheet::~Sheet() = default;

size_t Sheet::labels() const { return impl_->count; }
int Sheet::columns() const { return impl_->l.cols; }
int Sheet::rows() const { return impl_->l.rows; }

std::string Sheet::caption_fault(std::string_view caption) const
{
    std::string fault = impl_->fault(caption);
    if (!fault.empty())
        return fault;
    if (impl_->fitted_size(std::string(caption)) == 0)
        return "too long for a label " + mm(impl_->l.cell_w / kPtPerMm) + " mm wide, even in " +
               mm(kMinCaptionPt) + " pt type";
    return {};
}

void Sheet::add(std::string_view code, std::string_view caption)
{
    Impl &s = *impl_;
    if (s.saved)
        throw Failure{"PDF sheet: a label after the document was written"};
    const std::string fault = s.fault(caption);
    if (!fault.empty())
        throw Failure{"caption: " + fault};
    const std::string text(caption);
    const double size = s.fitted_size(text);
    const SheetLayout &l = s.l;
    const size_t per_page = static_cast<size_t>(l.cols) * static_cast<size_t>(l.rows);
    const size_t slot = s.count % per_page;
    if (slot == 0) {
        if (s.count != 0)
            cairo_show_page(s.cr); // written out now, and its memory freed
        if (s.o.cut_marks)
            s.cut_marks();
    }
    const int col = static_cast<int>(slot % static_cast<size_t>(l.cols));
    const int row = static_cast<int>(slot / static_cast<size_t>(l.cols));
    const double cell_x = l.margin + col * (l.cell_w + l.gap);
    const double cell_top = l.page_h - l.margin_top - row * (l.cell_h + l.gap_y);
    // The symbol and its caption as one block, centred in the label.
    const double block = l.side + kCaptionBandPt;
    const double sym_x = cell_x + (l.cell_w - l.side) / 2;
    const double sym_top = cell_top - (l.cell_h - block) / 2;

    const Modules m = qr_modules(code);
    const double module = l.side / (m.width + 2 * s.o.quiet);
    cairo_save(s.cr);
    cairo_translate(s.cr, sym_x + s.o.quiet * module, s.down(sym_top - s.o.quiet * module));
    cairo_scale(s.cr, module, module);
    s.symbol(m);
    cairo_restore(s.cr);

    if (!text.empty()) {
        cairo_text_extents_t e;
        cairo_scaled_font_text_extents(s.measure, text.c_str(), &e);
        const double width = e.x_advance * size / kCaptionPt;
        cairo_set_font_size(s.cr, size);
        cairo_move_to(s.cr, cell_x + (l.cell_w - width) / 2, s.down(sym_top - l.side - kCaptionPt * 0.9));
        cairo_show_text(s.cr, text.c_str());
    }
    s.check("drawing a label");
    ++s.count;
}

void Sheet::save(Sink &out)
{
    Impl &s = *impl_;
    if (s.saved)
        throw Failure{"PDF sheet: the document was already written"};
    s.saved = true;
    // Finishing writes the last page (the first, blank, when there is no
    // label), the font subsets and the cross-reference table.
    cairo_surface_finish(s.surface);
    s.check("writing the document");
    if (!s.flush())
        s.check("writing the document");
    if (!platform::rewind(s.spool.fd()))
        throw Failure{std::string("PDF sheet: cannot read the temporary file back: ") + std::strerror(errno)};
    std::vector<char> block(64 * 1024);
    for (;;) {
        const long n = platform::read_some(s.spool.fd(), block.data(), block.size());
        if (n < 0)
            throw Failure{std::string("PDF sheet: cannot read the temporary file back: ") + std::strerror(errno)};
        if (n == 0)
            break;
        out.write(block.data(), static_cast<size_t>(n));
    }
}

} // namespace talven_core
