// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Sheets through libharu: the Windows build's PDF writer until cairo is
// cross-built there. Every page stays in memory until save().
#include "sheet.h"

#include <hpdf.h>
#include <hpdf_doc.h> // HPDF_GetFontDef
#include <hpdf_fontdef.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "request.h"
#include "dialect.h"
#include "errors.h"
#include "io.h"
#include "qr_render.h"
#include "sheet_layout.h"

namespace talven_core {

namespace {

// Draws each label straight into a libharu document held in memory and hands the finished PDF to a
// Sink. The constructor fixes the layout and the caption font, add() places one symbol with its
// caption in the next cell and starts a page when the last one is full, and save() serialises the
// document and copies it out. Captions pass through encode() and then fitted_size(), both when one
// is only tested and when it is printed, so the two agree. libharu reports failures through a
// callback into a shared error pair, which check() turns into an exception after a group of calls.
HPDF_REAL real(double v) { return static_cast<HPDF_REAL>(v); }

// Only adds a segment to the page's current path, so nothing shows until the caller strokes it.
// Coordinates are points with y growing upwards from the bottom of the page.
void line(HPDF_Page page, double x1, double y1, double x2, double y2)
{
    HPDF_Page_MoveTo(page, real(x1), real(y1));
    HPDF_Page_LineTo(page, real(x2), real(y2));
}

// Keeps only the first error, since calls made after a failure can report others that merely
// follow from it. A code of 0 in the first element means that nothing has failed yet.
void on_error(HPDF_STATUS error, HPDF_STATUS detail, void *data)
{
    auto *first = static_cast<HPDF_STATUS *>(data);
    if (first[0] == 0) {
        first[0] = error;
        first[1] = detail;
    }
}

} // namespace

struct Sheet::Impl {
    HPDF_Doc pdf = nullptr;
    // Code and detail of the first failure, written by on_error through the pointer given to
    // HPDF_New. Nothing clears it, so after one failure each later check() throws too.
    HPDF_STATUS error[2] = {0, 0};
    HPDF_Font font = nullptr;
    // Also the switch between the two caption modes: null means Helvetica and the ansi map.
    HPDF_FontDef truetype = nullptr;                   // with --font: its glyphs
    std::unordered_map<uint32_t, unsigned char> ansi; // Helvetica: code point -> WinAnsi byte
    std::string font_name;
    // The page being filled, owned by the document; add() replaces it when a page is full.
    HPDF_Page page = nullptr;
    SheetOptions o;
    double page_w = 0, page_h = 0; // points
    double cell_w = 0, cell_h = 0, side = 0, gap = 0, margin = 0, gap_y = 0, margin_top = 0;
    int cols = 0, rows = 0;
    size_t count = 0;
    // Scratch space for encode(), mutable because caption_fault() is const; calls on one sheet
    // must therefore not overlap, even const ones.
    mutable std::vector<uint32_t> points;

    Impl() = default;
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    // Freeing the document frees its pages and fonts with it. The pointer is still null when the
    // layout was refused before the document was made.
    ~Impl()
    {
        if (pdf != nullptr)
            HPDF_Free(pdf);
    }

    // Drawing calls do not throw by themselves, so this must follow each group of them for a
    // failure to be noticed.
    void check(const char *what)
    {
        if (error[0] != 0) {
            char s[160];
            std::snprintf(s, sizeof s, "PDF sheet: %s failed (libharu error 0x%04X, detail %u)", what,
                          static_cast<unsigned>(error[0]), static_cast<unsigned>(error[1]));
            throw Failure{s};
        }
    }

    // The text as the font's encoding needs it; empty with `fault` set when
    // the font cannot show it.
    bool encode(std::string_view caption, std::string &text, std::string &fault) const
    {
        fault = caption_points(caption, points);
        if (!fault.empty())
            return false;
        text.clear();
        for (uint32_t cp : points) {
            if (truetype != nullptr) {
                // The range test comes before the cast: U+10041 cut to 16 bits would be looked up
                // as U+0041, the letter A. Glyph 0 is the font's missing glyph.
                if (cp > 0xFFFF || HPDF_TTFontDef_GetGlyphid(truetype, static_cast<HPDF_UINT16>(cp)) == 0) {
                    fault = shown(utf8_of(cp));
                    fault += " is not in the font ";
                    fault += o.font_file;
                    return false;
                }
                continue;
            }
            const auto it = ansi.find(cp);
            if (it == ansi.end()) {
                fault = shown(utf8_of(cp));
                fault += " is not in Helvetica's Western European characters; give --font FILE.ttf with a font for it";
                return false;
            }
            // One byte per character here: the euro sign, three bytes in UTF-8, becomes the single
            // byte 0x80.
            text += static_cast<char>(it->second);
        }
        // The font was opened with the UTF-8 encoding, so the caption's own bytes are what it
        // needs.
        if (truetype != nullptr)
            text.assign(caption);
        return true;
    }

    // The caption's size in points that fits the label, or 0.
    double fitted_size(const std::string &text) const
    {
        if (text.empty())
            return kCaptionPt;
        const HPDF_TextWidth tw =
            HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE *>(text.data()), static_cast<HPDF_UINT>(text.size()));
        // libharu gives widths in thousandths of the type size. Width grows in proportion to size,
        // so a caption twice as wide as the cell gets half of kCaptionPt, or 0 if that is below
        // kMinCaptionPt.
        const double width = tw.width * kCaptionPt / 1000.0;
        if (width <= cell_w)
            return kCaptionPt;
        const double size = kCaptionPt * cell_w / width;
        return size >= kMinCaptionPt ? size : 0;
    }

    void cut_marks()
    {
        // Marks start 0.5 mm off the labels, and taking 1 mm from the smaller margin leaves
        // another 0.5 mm to the page edge: margins of 5 mm allow marks of at most 4 mm.
        const double len = std::min(kCutMarkMm * kPtPerMm, std::min(margin, margin_top) - 1 * kPtPerMm);
        HPDF_Page_SetLineWidth(page, 0.25);
        HPDF_Page_SetGrayStroke(page, 0);
        const double left = margin, top = page_h - margin_top;
        // There is one gap fewer than there are columns, and likewise for rows below.
        const double right = left + cols * cell_w + (cols - 1) * gap;
        const double bottom = top - (rows * cell_h + (rows - 1) * gap_y);
        for (int c = 0; c < cols; ++c)
            for (double x : {left + c * (cell_w + gap), left + c * (cell_w + gap) + cell_w}) {
                line(page, x, top + 0.5 * kPtPerMm, x, top + 0.5 * kPtPerMm + len);
                line(page, x, bottom - 0.5 * kPtPerMm, x, bottom - 0.5 * kPtPerMm - len);
            }
        for (int r = 0; r < rows; ++r)
            for (double y : {top - r * (cell_h + gap_y), top - r * (cell_h + gap_y) - cell_h}) {
                line(page, left - 0.5 * kPtPerMm, y, left - 0.5 * kPtPerMm - len, y);
                line(page, right + 0.5 * kPtPerMm, y, right + 0.5 * kPtPerMm + len, y);
            }
        HPDF_Page_Stroke(page);
    }
};

Sheet::Sheet(const SheetOptions &options) : impl_(std::make_unique<Impl>())
{
    Impl &s = *impl_;
    s.o = options;
    const SheetLayout l = lay_out(options);
    s.cols = l.cols;
    s.rows = l.rows;
    s.page_w = l.page_w;
    s.page_h = l.page_h;
    s.cell_w = l.cell_w;
    s.cell_h = l.cell_h;
    s.side = l.side;
    s.gap = l.gap;
    s.margin = l.margin;
    s.gap_y = l.gap_y;
    s.margin_top = l.margin_top;

    // The callback keeps the address of the error pair, which stays put because Impl lives on the
    // heap and outlives the document.
    s.pdf = HPDF_New(on_error, s.error);
    if (s.pdf == nullptr)
        throw Failure{"PDF sheet: out of memory"};
    HPDF_SetCompressionMode(s.pdf, HPDF_COMP_ALL);
    if (options.font_file.empty()) {
        s.font = HPDF_GetFont(s.pdf, "Helvetica", "WinAnsiEncoding");
        s.check("loading Helvetica");
        HPDF_Encoder enc = HPDF_GetEncoder(s.pdf, "WinAnsiEncoding");
        s.check("loading the WinAnsi encoding");
        for (unsigned b = 0x20; b <= 0xFF; ++b) {
            const HPDF_UNICODE u = HPDF_Encoder_GetUnicode(enc, static_cast<HPDF_UINT16>(b));
            // Drops control characters and bytes without a character. From 0x7F to 0x9F a byte
            // counts only if it maps to U+0100 or above, as 0x80 does with U+20AC.
            if (u >= 0x20 && (b < 0x7F || b >= 0xA0 || u >= 0x100))
                s.ansi.emplace(u, static_cast<unsigned char>(b));
        }
    } else {
        // Must come before the font is requested with the UTF-8 encoding below, which libharu does
        // not know until then.
        HPDF_UseUTFEncodings(s.pdf);
        const char *name = HPDF_LoadTTFontFromFile(s.pdf, options.font_file.c_str(), HPDF_TRUE);
        // Tested before check() so that an unusable file is reported as a UsageError about the
        // option, not as a Failure.
        if (name == nullptr) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(s.error[0]));
            throw UsageError{"--font: cannot load " + shown(options.font_file) + " as a TrueType font (libharu error " +
                             code + ")"};
        }
        s.font_name = name;
        s.truetype = HPDF_GetFontDef(s.pdf, name);
        s.font = HPDF_GetFont(s.pdf, name, "UTF-8");
        s.check("loading the font");
    }
}

Sheet::~Sheet() = default;

size_t Sheet::labels() const { return impl_->count; }
int Sheet::columns() const { return impl_->cols; }
int Sheet::rows() const { return impl_->rows; }

std::string Sheet::caption_fault(std::string_view caption) const
{
    std::string text, fault;
    if (!impl_->encode(caption, text, fault))
        return fault;
    // Measures the encoded text, so this has to follow encode().
    if (impl_->fitted_size(text) == 0)
        return "too long for a label " + mm(impl_->cell_w / kPtPerMm) + " mm wide, even in " +
               mm(kMinCaptionPt) + " pt type";
    return {};
}

void Sheet::add(std::string_view code, std::string_view caption)
{
    Impl &s = *impl_;
    std::string text, fault;
    if (!s.encode(caption, text, fault))
        throw Failure{"caption: " + fault};
    const double size = s.fitted_size(text);
    const size_t per_page = static_cast<size_t>(s.cols) * static_cast<size_t>(s.rows);
    // With 3 columns and 8 rows, a count of 28 gives slot 4 on the second page: column 1, row 1,
    // both counted from 0.
    const size_t slot = s.count % per_page;
    if (slot == 0) {
        s.page = HPDF_AddPage(s.pdf);
        HPDF_Page_SetWidth(s.page, real(s.page_w));
        HPDF_Page_SetHeight(s.page, real(s.page_h));
        if (s.o.cut_marks)
            s.cut_marks();
        s.check("starting a page");
    }
    const int col = static_cast<int>(slot % static_cast<size_t>(s.cols));
    const int row = static_cast<int>(slot / static_cast<size_t>(s.cols));
    const double cell_x = s.margin + col * (s.cell_w + s.gap);
    const double cell_top = s.page_h - s.margin_top - row * (s.cell_h + s.gap_y);
    // The symbol and its caption as one block, centred in the label.
    const double block = s.side + kCaptionBandPt;
    const double sym_x = cell_x + (s.cell_w - s.side) / 2;
    const double sym_top = cell_top - (s.cell_h - block) / 2;

    const Modules m = qr_modules(code);
    // The side includes the quiet zone on both edges: 21 modules with a quiet zone of 4 divide it
    // by 29.
    const double module = s.side / (m.width + 2 * s.o.quiet);
    const double x0 = sym_x + s.o.quiet * module, y0 = sym_top - s.o.quiet * module;
    HPDF_Page_SetGrayFill(s.page, 0);
    // Drawn in module units from the symbol's lower left corner, so that each
    // run of dark modules in a row is a rectangle of small integers (a third
    // of the text to write and deflate that page coordinates took).
    HPDF_Page_GSave(s.page);
    // PDF's y grows upwards while module rows count downwards, so the origin goes to the bottom
    // row and row y is drawn at width - 1 - y. The saved state undoes this scaling before the
    // caption is placed in points.
    HPDF_Page_Concat(s.page, real(module), 0, 0, real(module), real(x0), real(y0 - m.width * module));
    for (int y = 0; y < m.width; ++y)
        for (int x = 0; x < m.width;) {
            if (!m.at(x, y)) {
                ++x;
                continue;
            }
            // Finds the first module past the run: dark modules at 2, 3 and 4 give end 5 and one
            // rectangle 3 wide.
            int end = x + 1;
            while (end < m.width && m.at(end, y))
                ++end;
            HPDF_Page_Rectangle(s.page, real(x), real(m.width - 1 - y), real(end - x), 1);
            x = end;
        }
    HPDF_Page_Fill(s.page);
    HPDF_Page_GRestore(s.page);

    if (!text.empty()) {
        const HPDF_TextWidth tw = HPDF_Font_TextWidth(s.font, reinterpret_cast<const HPDF_BYTE *>(text.data()),
                                                      static_cast<HPDF_UINT>(text.size()));
        const double width = tw.width * size / 1000.0;
        HPDF_Page_BeginText(s.page);
        HPDF_Page_SetFontAndSize(s.page, s.font, real(size));
        // The baseline is set from kCaptionPt, not the fitted size, so shrunken captions line up
        // with their neighbours.
        HPDF_Page_TextOut(s.page, real(cell_x + (s.cell_w - width) / 2),
                          real(sym_top - s.side - kCaptionPt * 0.9), text.c_str());
        HPDF_Page_EndText(s.page);
    }
    s.check("drawing a label");
    // Counted only once the label is drawn without error.
    ++s.count;
}

void Sheet::save(Sink &out)
{
    Impl &s = *impl_;
    if (s.count == 0) { // a document needs a page
        s.page = HPDF_AddPage(s.pdf);
        HPDF_Page_SetWidth(s.page, real(s.page_w));
        HPDF_Page_SetHeight(s.page, real(s.page_h));
    }
    HPDF_SaveToStream(s.pdf);
    s.check("writing the document");
    HPDF_ResetStream(s.pdf);
    std::vector<HPDF_BYTE> buffer(64 * 1024);
    for (;;) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(buffer.size());
        const HPDF_STATUS status = HPDF_ReadFromStream(s.pdf, buffer.data(), &size);
        // Written before the status is tested, because the read that reports the end can still
        // bring the last, partly filled block; size then holds the bytes really read.
        out.write(reinterpret_cast<const char *>(buffer.data()), size);
        if (status == HPDF_STREAM_EOF)
            break;
        if (status != HPDF_OK)
            s.check("reading the document back");
    }
}

} // namespace talven_core
