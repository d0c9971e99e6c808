/*
 * Turns print options from JSON into a struct and works on finished PDFs through qpdf, whose
 * exceptions on bad bytes become a count of 0 or an error text. Stamping makes one font object,
 * then for each page measures the footer, writes it as text operators and puts it after the page's
 * former content. Measuring and escaping split text with the same decoder, so they agree on what
 * one character is. Reading footers back relies on stamped lines being saved uncompressed, one
 * text per line.
 */
#include "wd-app/pdf_numbers.h"

#define POINTERHOLDER_TRANSITION 4  // qpdf: std::shared_ptr throughout
#include <fmt/format.h>

#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "wd-core/utf8.h"

namespace wd {

namespace {

// How far up the page tree a page's inherited entries are looked for: the page and 15 ancestors.
constexpr int kTreeLooks = 16;

// Helvetica's advance widths in thousandths of the font size, characters 32 to 126 as WinAnsi
// places them (39 is the straight quote, 96 the grave accent).
// clang-format off
constexpr int kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 80-95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // 112-126
};
// clang-format on

// The code points of a UTF-8 text; a broken sequence counts as one character U+FFFD.
std::vector<uint32_t> code_points(const std::string& s) {
  // The lead byte gives the length and its low bits the first part of the value; each following
  // byte adds six bits. The bytes C3 A9 give n = 2 and cp = 3, then (3 << 6) | 0x29 = 233.
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // The length is checked before the following bytes are read, so a sequence cut off by the end
    // of the text counts as broken and nothing past the end is touched.
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t >> 6) != 2) ok = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok) {
      // Steps on by one byte, not by n, so a good character right after a broken lead byte is
      // still read.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains `from` can't loop
// for ever.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The page's or the nearest ancestor's entry `key` (of any kind), and the dictionary holding it.
std::pair<QPDFObjectHandle, QPDFObjectHandle> inherited(QPDFObjectHandle page, const std::string& key,
                                                        bool want_array) {
  // Climbs from the page through "/Parent". With `want_array` an entry of another kind is passed
  // over and the climb goes on. The bound on looks also ends a tree whose parents form a ring; at
  // the root the missing "/Parent" reads as null and stops the loop. Not found gives two nulls.
  QPDFObjectHandle node = page;
  for (int look = 0; look < kTreeLooks && node.isDictionary(); ++look) {
    if (node.hasKey(key)) {
      QPDFObjectHandle v = node.getKey(key);
      if (!want_array || v.isArray()) return {v, node};
    }
    node = node.getKey("/Parent");
  }
  return {QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull()};
}

// Right edge minus left edge in points: [0 0 612 792] gives 612. Without a box the page counts as
// US Letter wide, and an entry that is missing or no number counts as 0.
float page_width(QPDFObjectHandle page) {
  QPDFObjectHandle box = inherited(page, "/MediaBox", true).first;
  if (!box.isArray()) return 612.0f;
  auto number = [&](int i) -> float {
    if (i >= box.getArrayNItems()) return 0.0f;
    QPDFObjectHandle v = box.getArrayItem(i);
    return v.isNumber() ? static_cast<float>(v.getNumericValue()) : 0.0f;
  };
  return number(2) - number(0);
}

// Makes the name /WdFooter, which the footer's content uses, known to the page. An existing
// resource dictionary is changed where it lies, possibly in an ancestor shared by several pages;
// setting the same key to the same font object again changes nothing there.
void add_font_resource(QPDFObjectHandle page, QPDFObjectHandle font) {
  auto [resources, holder] = inherited(page, "/Resources", false);
  if (!resources.isDictionary()) {
    // No resources on the page or above it: a fresh dictionary goes on the page itself, leaving
    // its ancestors as they are.
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/WdFooter", font);
    QPDFObjectHandle fresh = QPDFObjectHandle::newDictionary();
    fresh.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", fresh);
    return;
  }
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (fonts.isIndirect()) {
    if (fonts.isDictionary()) fonts.replaceKey("/WdFooter", font);
    return;
  }
  if (fonts.isDictionary()) {
    fonts.replaceKey("/WdFooter", font);
    return;
  }
  // The resources have no font dictionary yet, so one holding just the footer's font is added
  // beside their other entries.
  QPDFObjectHandle only = QPDFObjectHandle::newDictionary();
  only.replaceKey("/WdFooter", font);
  resources.replaceKey("/Font", only);
}

std::string footer_content(const Footer& footer, int page, int pages, float width) {
  // The q and the closing Q keep the footer's font and grey from leaking into content drawn after
  // it. The font name must match the key set by add_font_resource.
  std::string out = fmt::format("q BT /WdFooter {} Tf {} g\n", kFooterSize, kFooterGrey);
  struct Slot {
    const std::string* text;
    int place;  // 0 left, 1 centre, 2 right
  } slots[] = {{&footer.left, 0}, {&footer.center, 1}, {&footer.right, 2}};
  for (const auto& slot : slots) {
    if (slot.text->empty()) continue;
    // The closing brace keeps "{page}" from matching inside "{pages}", so the order of the two
    // replacements doesn't matter here.
    std::string text = replace_all(replace_all(*slot.text, "{page}", std::to_string(page)), "{pages}",
                                   std::to_string(pages));
    // The width is taken after the numbers are filled in, because centring and right alignment
    // depend on the final text. "1 / 3" at size 8 is 15.568 points wide, so on a 612-point page it
    // starts at 298.22 when centred and at 560.43 when on the right.
    float w = footer_text_width(text, kFooterSize);
    float x = slot.place == 0 ? kFooterSide : slot.place == 1 ? (width - w) * 0.5f : width - kFooterSide - w;
    // Tm sets an absolute position, so each text stands independently of the one before it. The
    // line must end in ") Tj", which is what read_footer_texts looks for.
    out += fmt::format("1 0 0 1 {:.2f} {:.2f} Tm ({}) Tj\n", x, kFooterBaseline, pdf_string_bytes(text));
  }
  out += "ET Q\n";
  return out;
}

// Copies the bytes, so the result outlives the qpdf buffer. The size is passed along because PDF
// data may hold zero bytes.
std::string buffer_text(const Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getBuffer()), b.getSize());
}

class TextCounter : public QPDFObjectHandle::ParserCallbacks {
 public:
  // The parser hands over operands as well as operators; the operator check keeps a string or name
  // that happens to read "Tj" from being counted.
  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) return;
    const std::string op = obj.getOperatorValue();
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") ++count;
  }
  void handleEOF() override {}
  size_t count = 0;
};

}  // namespace

PrintOptions read_print_options(const Json& value) {
  // Starts from the defaults and lets each key override its own part, so one entry of a wrong kind
  // doesn't spoil the others.
  PrintOptions o;
  if (!value.is_object()) return o;
  auto number_or = [](const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; };
  if (auto it = value.find("paper"); it != value.end()) {
    if (*it == "a4") {
      o.paper_width_in = 8.27;
      o.paper_height_in = 11.69;
    } else if (it->is_array() && it->size() == 2) {
      // Each side falls back by itself: [5, "x"] gives a paper 5 inches wide and 11 high. An array
      // of another length leaves both sides at their defaults.
      o.paper_width_in = number_or((*it)[0], 8.5);
      o.paper_height_in = number_or((*it)[1], 11.0);
    }
  }
  if (auto it = value.find("margins"); it != value.end()) {
    if (it->is_number()) {
      o.margin_top_in = o.margin_right_in = o.margin_bottom_in = o.margin_left_in = it->get<double>();
    } else if (it->is_array() && it->size() == 4) {
      // The order is top, right, bottom, left, as in CSS.
      o.margin_top_in = number_or((*it)[0], 0.5);
      o.margin_right_in = number_or((*it)[1], 0.5);
      o.margin_bottom_in = number_or((*it)[2], 0.5);
      o.margin_left_in = number_or((*it)[3], 0.5);
    }
  }
  if (auto it = value.find("footer"); it != value.end() && it->is_object()) {
    auto text = [&](const char* key) {
      auto t = it->find(key);
      return t != it->end() && t->is_string() ? t->get<std::string>() : std::string();
    };
    // An object sets the footer even when its three texts are empty; the PDF is then still
    // rewritten, with nothing drawn. A text that is missing or no string becomes empty and is
    // skipped when drawing.
    o.footer = Footer{text("left"), text("center"), text("right")};
  }
  if (auto it = value.find("landscape"); it != value.end() && it->is_boolean()) o.landscape = it->get<bool>();
  if (auto it = value.find("background"); it != value.end() && it->is_boolean())
    o.background = it->get<bool>();
  return o;
}

float footer_text_width(const std::string& text, float size) {
  // Adds up thousandths of the font size and scales once at the end. The 556 for characters
  // outside the table is also the width of "?", so a character that pdf_string_bytes replaces is
  // measured as it will be drawn.
  float sum = 0.0f;
  for (uint32_t cp : code_points(text))
    sum += static_cast<float>(cp >= 32 && cp <= 126 ? kHelvetica[cp - 32] : 556);
  return sum * size / 1000.0f;
}

std::string pdf_string_bytes(const std::string& text) {
  std::string out;
  for (uint32_t cp : code_points(text)) {
    // Control characters become "?" too, so a line break in a footer can't split the line that
    // read_footer_texts expects. The code point 233 becomes the single byte E9.
    char byte = cp >= 32 && cp <= 255 && cp != 127 ? static_cast<char>(cp) : '?';
    // An unescaped parenthesis could end the PDF string early or leave it open, and a backslash
    // would start an escape.
    if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
    out += byte;
  }
  return out;
}

// Failures are caught at two levels: a page that can't be parsed is left out of the total, while a
// document that can't be opened gives 0.
size_t count_pdf_text(const std::string& pdf) {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("print", pdf.data(), pdf.size());
    size_t total = 0;
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
      try {
        std::string joined;
        std::vector<QPDFObjectHandle> streams;
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        // A page's content may be one stream or an array of streams that together form one
        // program, so both shapes are brought into one list.
        if (contents.isArray()) {
          for (int i = 0; i < contents.getArrayNItems(); ++i) streams.push_back(contents.getArrayItem(i));
        } else {
          streams.push_back(contents);
        }
        for (auto& stream : streams) {
          if (!stream.isStream()) continue;
          std::string data;
          try {
            data = buffer_text(*stream.getStreamData(qpdf_dl_generalized));
          } catch (const std::exception&) {
            // When the filters can't be undone the stored bytes are used as they are, so the
            // page's other streams still count.
            data = buffer_text(*stream.getRawStreamData());
          }
          joined += data;
          // The line break keeps the last word of one stream from running into the first word of
          // the next.
          joined += '\n';
        }
        TextCounter counter;
        QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&doc, joined), &counter);
        total += counter.count;
      } catch (const std::exception&) {
        // a page whose content can't be read adds nothing
      }
    }
    return total;
  } catch (const std::exception&) {
    return 0;
  }
}

Result<std::string> stamp_page_numbers(const std::string& pdf, const Footer& footer) {
  QPDF doc;
  std::vector<QPDFPageObjectHelper> pages;
  try {
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("print", pdf.data(), pdf.size());
    // The pages are listed before anything is changed, because "{pages}" needs the total from the
    // first footer on.
    pages = QPDFPageDocumentHelper(doc).getAllPages();
  } catch (const std::exception& e) {
    return fail(std::string("The PDF couldn't be read to add page numbers (") + e.what() + ").");
  }
  try {
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    // As an indirect object the font is written once and the pages refer to it, instead of each
    // holding a copy.
    font = doc.makeIndirectObject(font);
    const int n = static_cast<int>(pages.size());
    for (int p = 1; p <= n; ++p) {
      QPDFObjectHandle page = pages[static_cast<size_t>(p - 1)].getObjectHandle();
      std::string content = footer_content(footer, p, n, page_width(page));
      add_font_resource(page, font);
      QPDFObjectHandle contents = QPDFObjectHandle::newArray();
      // This q and the Q in front of the footer enclose the page's own content. Without them a
      // scale, shift or clip left behind by the page would move or hide the footer.
      contents.appendItem(QPDFObjectHandle::newStream(&doc, "q\n"));
      if (page.hasKey("/Contents")) {
        QPDFObjectHandle former = page.getKey("/Contents");
        if (former.isArray()) {
          // The former streams are put in the new array in their old order and aren't decoded;
          // their drawing stays beneath the footer, which comes last.
          for (int i = 0; i < former.getArrayNItems(); ++i) contents.appendItem(former.getArrayItem(i));
        } else {
          contents.appendItem(former);
        }
      }
      contents.appendItem(QPDFObjectHandle::newStream(&doc, "Q\n" + content));
      page.replaceKey("/Contents", contents);
    }
  } catch (const std::exception& e) {
    return fail(std::string("The PDF couldn't be read to add page numbers (") + e.what() + ").");
  }
  try {
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.setCompressStreams(false);     // the footer lines must stay readable as they are
    writer.setDecodeLevel(qpdf_dl_none);  // the page's own streams are written as they came
    writer.write();
    // qpdf hands over ownership of the finished buffer, so the pointer must take it and free it.
    std::shared_ptr<Buffer> out(writer.getBuffer());
    return buffer_text(*out);
  } catch (const std::exception& e) {
    return fail(std::string("The PDF couldn't be saved with page numbers (") + e.what() + ").");
  }
}

std::string blank_letter_pdf() {
  QPDF doc;
  doc.emptyPDF();
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>");
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, ""));
  // The page is made an indirect object first, as page tree entries have to be; false adds it at
  // the end.
  QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)), false);
  QPDFWriter writer(doc);
  writer.setOutputMemory();
  writer.setCompressStreams(false);
  writer.write();
  std::shared_ptr<Buffer> out(writer.getBuffer());
  return buffer_text(*out);
}

std::vector<std::string> read_footer_texts(const std::string& pdf) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < pdf.size()) {
    size_t end = pdf.find('\n', start);
    std::string line = pdf.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Takes off the carriage return of a CRLF line end, which would otherwise hide the ") Tj"
    // ending.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    const std::string tail = ") Tj";
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      size_t tm = line.rfind(" Tm ");
      // Cuts off the position: "1 0 0 1 298.22 24.00 Tm (1 / 3) Tj" gives "(1 / 3) Tj". A line
      // without a Tm is kept whole. Footer bytes above 127 are single bytes and needn't be valid
      // UTF-8, hence the conversion.
      out.push_back(utf8_lossy(tm == std::string::npos ? line : line.substr(tm + 4)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace wd
