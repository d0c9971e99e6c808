// Print options from JSON, and page numbers stamped on PDFs made here with qpdf: the worked
// example, an inherited media box, resources shared by pages, escaping, characters past Latin-1,
// text counted in compressed streams, and bytes that are no PDF.
#include "wd-app/pdf_numbers.h"

#include <gtest/gtest.h>

#include "wd-app/linux/selftest_host.h"
#include "wd-app/print_page.h"
#include "wd-app/selftest/host_record.h"

// This must come before the first qpdf header, because those headers read it while they are
// included. The value 4 leaves out qpdf's old PointerHolder type; the code below holds buffers in
// std::shared_ptr instead.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "wd-core/log.h"

namespace wd {
namespace {

// The defaults give one letter-size page with its own media box, its own resources and one
// uncompressed line of text. Tests name just the fields they change, and designated initialisers
// must follow the order of declaration, so reordering these fields can stop the calls below from
// compiling.
struct Fixture {
  int pages = 1;
  bool box_on_tree = false;  // the media box only on the page tree's root
  // Takes the box off the page only: with box_on_tree set as well, the tree's root would still get
  // one.
  bool no_box = false;
  bool shared_resources = false;  // one indirect Resources (with an indirect Font) for every page
  bool compress = false;          // content streams flate-compressed
  std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n";
  double width = 612;
};

// Builds the document in memory and writes it so that its streams stay as they were put in: plain
// content can then be found by searching the returned bytes, and compressed content stays
// compressed.
std::string make_pdf(const Fixture& f) {
  QPDF doc;
  doc.emptyPDF();
  QPDFObjectHandle font = doc.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
  QPDFObjectHandle fonts = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
  fonts.replaceKey("/F1", font);
  QPDFObjectHandle shared = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
  shared.replaceKey("/Font", fonts);
  // std::to_string writes six decimals, so the default box reads [0 0 612.000000 792], which is a
  // valid PDF array.
  QPDFObjectHandle box = QPDFObjectHandle::parse("[0 0 " + std::to_string(f.width) + " 792]");
  QPDFPageDocumentHelper helper(doc);
  for (int i = 0; i < f.pages; ++i) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page >>");
    if (!f.box_on_tree && !f.no_box) page.replaceKey("/MediaBox", box);
    if (f.shared_resources) {
      page.replaceKey("/Resources", shared);
    } else {
      // A direct dictionary for each page, so a font added to one page's resources can't show up
      // on another page. The /F1 font object itself is still one object that all pages refer to.
      QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
      own.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
      // getKey gives a handle on the same dictionary that own holds, so this changes own in place.
      own.getKey("/Font").replaceKey("/F1", font);
      page.replaceKey("/Resources", own);
    }
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc, f.content);
    if (f.compress) {
      std::string packed;
      Pl_String sink("sink", nullptr, packed);
      Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
      // The compressed bytes reach packed through sink, and are complete only after finish() has
      // flushed the deflate stream. Reading packed earlier would give a cut-off stream.
      flate.writeString(f.content);
      flate.finish();
      // Naming the filter tells readers that the bytes are already deflated; the null stands for
      // no decode parameters.
      stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"),
                               QPDFObjectHandle::newNull());
    }
    page.replaceKey("/Contents", stream);
    // false appends the page after the others, so the pages keep the order of the loop.
    helper.addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)), false);
  }
  // MediaBox is an attribute that pages inherit from their tree, so a page without one of its own
  // takes this one.
  if (f.box_on_tree) doc.getRoot().getKey("/Pages").replaceKey("/MediaBox", box);
  QPDFWriter w(doc);
  w.setOutputMemory();
  // By default the writer compresses plain streams, and the searches for operators in the bytes
  // would find nothing. The decode level below likewise leaves streams that are already deflated
  // as they are.
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  // getBuffer() hands the buffer over to the caller, so the shared_ptr is what frees it once the
  // bytes are copied into the string.
  std::shared_ptr<Buffer> b(w.getBuffer());
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Gives the bytes as stored, with no filter undone, so a stream that was compressed would not
// compare equal to its plain text.
std::string data_of(QPDFObjectHandle stream) {
  auto b = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

Footer centre(std::string text) {
  return Footer{"", std::move(text), ""};
}

// The caller passes the QPDF in because the returned handles still belong to it; a QPDF local to
// this function would be gone before they were read.
std::vector<QPDFObjectHandle> pages_of(QPDF& doc, const std::string& bytes) {
  doc.processMemoryFile("check", bytes.data(), bytes.size());
  std::vector<QPDFObjectHandle> out;
  for (auto& p : QPDFPageDocumentHelper(doc).getAllPages()) out.push_back(p.getObjectHandle());
  return out;
}

// What a self-test run answers a print with: the blank letter page, or what was queued; the
// footer stamped the same way.
TEST(PrintsAnsweredByTheRecord, BlankLetterQueuedBytesAndErrors) {
  QPDF doc;
  auto pages = pages_of(doc, blank_letter_pdf());
  ASSERT_EQ(pages.size(), 1u);
  auto box = pages[0].getKey("/MediaBox");
  // A media box is [left bottom right top] in points, 72 to the inch: 8.5 * 72 = 612 and 11 * 72 =
  // 792.
  EXPECT_EQ(box.getArrayItem(2).getNumericValue(), 612);
  EXPECT_EQ(box.getArrayItem(3).getNumericValue(), 792);
  EXPECT_EQ(count_pdf_text(blank_letter_pdf()), 0u);

  HostRecord record;
  PrintOptions footed;
  footed.footer = centre("{page} of {pages}");
  // Nothing is queued yet, so the record answers with the blank page, and its footer counts that
  // one page.
  auto blank = record.print_pdf("main", footed);
  ASSERT_TRUE(blank);
  EXPECT_EQ(read_footer_texts(*blank), std::vector<std::string>{"(1 of 1) Tj"});
  // Queued answers are used up in order, one for each print, and a failure can be queued as well
  // as bytes.
  record.queue_print(std::string("%PDF-queued"));
  record.queue_print(fail("The printer is out of paper."));
  // No footer is asked for here, so the queued bytes come back unchanged although they are not a
  // whole PDF.
  EXPECT_EQ(*record.print_pdf("main", {}), "%PDF-queued");
  // The queue is not kept by window: the print of "other" takes the next answer, whichever window
  // printed before.
  auto refused = record.print_pdf("other", footed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The printer is out of paper.");
  auto listed = record.prints();
  // The refused print is listed too, with the options it was asked for.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].window, "other");
  EXPECT_TRUE(listed[2].options.footer.has_value());
}

// The program's self-test host never prints for real, whether or not the script asked for
// "answer-prints": every print is listed and answered by the record.
TEST(PrintsAnsweredByTheRecord, TheSelfTestHostNeverPrintsForReal) {
  SelftestGtkHost host(default_main_kind("Test App", {}), {}, false, "ostra-fenn");
  PrintOptions footed;
  footed.footer = centre("{page} of {pages}");
  auto blank = block_on(host.print_to_pdf("main", footed));
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(read_footer_texts(*blank), std::vector<std::string>{"(1 of 1) Tj"});
  host.host_record()->queue_print(fail("The printer is out of paper."));
  // No window is opened in this test, yet the refusal carries the queued message and not one about
  // a missing window.
  auto refused = block_on(host.print_to_pdf("nowhere", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The printer is out of paper.");
  auto listed = host.host_record()->prints();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].window, "nowhere");
}

TEST(PrintOptionsReading, ShapesAndDefaults) {
  PrintOptions record;  // the record's own defaults are the reader's
  EXPECT_EQ(std::vector<double>({record.margin_top_in, record.margin_right_in, record.margin_bottom_in, record.margin_left_in}),
            std::vector<double>(4, 0.5));
  EXPECT_TRUE(record.background);
  // A bare string in place of an object leaves the other settings at their defaults.
  auto d = read_print_options(Json("letter"));
  EXPECT_EQ(d.paper_width_in, 8.5);
  EXPECT_EQ(d.paper_height_in, 11.0);
  EXPECT_EQ(d.margin_top_in, 0.5);
  EXPECT_EQ(d.margin_left_in, 0.5);
  EXPECT_FALSE(d.landscape);
  EXPECT_TRUE(d.background);
  EXPECT_FALSE(d.footer);

  // A single number for the margins goes to all four sides.
  auto a4 = read_print_options(
      Json::parse(R"({"paper": "a4", "margins": 1, "landscape": true, "background": false})"));
  EXPECT_EQ(a4.paper_width_in, 8.27);
  EXPECT_EQ(a4.paper_height_in, 11.69);
  EXPECT_EQ(a4.margin_top_in, 1.0);
  EXPECT_EQ(a4.margin_right_in, 1.0);
  EXPECT_EQ(a4.margin_bottom_in, 1.0);
  EXPECT_EQ(a4.margin_left_in, 1.0);
  EXPECT_TRUE(a4.landscape);
  EXPECT_FALSE(a4.background);

  // Bad values fall back piece by piece where the shape is right: in the paper pair 5 is kept and
  // "x" becomes the default 11. A margin list of three is the wrong shape, so its 1 is not used
  // for the top. Numbers and strings don't count as booleans.
  auto odd = read_print_options(
      Json::parse(R"({"paper": [5, "x"], "margins": [1, 2, 3], "landscape": 1, "background": "no"})"));
  EXPECT_EQ(odd.paper_width_in, 5.0);
  EXPECT_EQ(odd.paper_height_in, 11.0);
  EXPECT_EQ(odd.margin_top_in, 0.5);
  EXPECT_FALSE(odd.landscape);
  EXPECT_TRUE(odd.background);
  // Four margins run top, right, bottom, left, and only the bad one falls back: 1, 0.5, 3, 0.25.
  // The negative width shows that the reader checks the type of a number and not its range.
  auto four = read_print_options(Json::parse(R"({"paper": [-2.5, 7], "margins": [1, "a", 3, 0.25]})"));
  EXPECT_EQ(four.paper_width_in, -2.5);
  EXPECT_EQ(four.margin_right_in, 0.5);
  EXPECT_EQ(four.margin_bottom_in, 3.0);
  EXPECT_EQ(four.margin_left_in, 0.25);
  // A paper list that isn't a pair is dropped whole; its first number is not taken as the width.
  EXPECT_EQ(read_print_options(Json::parse(R"({"paper": [1, 2, 3]})")).paper_width_in, 8.5);

  // An empty footer object differs from no footer: the options then hold a Footer whose texts are
  // empty.
  auto empty = read_print_options(Json::parse(R"({"footer": {}})"));
  ASSERT_TRUE(empty.footer);
  EXPECT_EQ(empty.footer->center, "");  // not the default centre text
  auto texts =
      read_print_options(Json::parse(R"({"footer": {"left": "a", "center": 3, "right": "{pages}"}})"));
  EXPECT_EQ(texts.footer->left, "a");
  EXPECT_EQ(texts.footer->center, "");
  EXPECT_EQ(texts.footer->right, "{pages}");
  // A footer that isn't an object counts as none.
  EXPECT_FALSE(read_print_options(Json::parse(R"({"footer": "yes"})")).footer);
}

TEST(PageNumbers, WorkedExampleOnThreeLetterPages) {
  auto stamped = stamp_page_numbers(make_pdf({.pages = 3}), centre("{page} of {pages}"));
  ASSERT_TRUE(stamped) << stamped.error().message;
  // The page's own line ends in ET and not in Tj, so "Hello" is not taken for a footer.
  EXPECT_EQ(read_footer_texts(*stamped),
            (std::vector<std::string>{"(1 of 3) Tj", "(2 of 3) Tj", "(3 of 3) Tj"}));
  // In Helvetica's units "1 of 3" is 556 + 278 + 556 + 278 + 278 + 556 = 2502 wide, which at 8
  // points is 20.016. Centred on 612 points it starts at (612 - 20.016) / 2 = 295.992, written
  // 295.99.
  EXPECT_NE(stamped->find("q BT /WdFooter 8 Tf 0.33 g\n1 0 0 1 295.99 24.00 Tm (1 of 3) Tj\nET Q\n"),
            std::string::npos);
  QPDF doc;
  auto pages = pages_of(doc, *stamped);
  ASSERT_EQ(pages.size(), 3u);
  for (auto& page : pages) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    ASSERT_EQ(contents.getArrayNItems(), 3);  // q, the page's own stream, Q and the footer
    // The q here and the Q after the page's stream put the graphics state back, so a scale or
    // colour the page leaves set doesn't reach the footer.
    EXPECT_EQ(data_of(contents.getArrayItem(0)), "q\n");
    // rfind with position 0 can match only at the start, so this asks whether the stream begins
    // with that text.
    EXPECT_EQ(data_of(contents.getArrayItem(2)).rfind("Q\nq BT", 0), 0u);
    EXPECT_FALSE(contents.getArrayItem(2).getDict().hasKey("/Filter"));
    QPDFObjectHandle font = page.getKey("/Resources").getKey("/Font").getKey("/WdFooter");
    ASSERT_TRUE(font.isDictionary());
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").hasKey("/F1"));  // the page's own font stays
  }
  // One "Hello" and one footer on each of the three pages.
  EXPECT_EQ(count_pdf_text(*stamped), 6u);
}

TEST(PageNumbers, SidesAndWidths) {
  // Right text on a 400-point page: x = 400 - 36 - width("p2") = 364 - (556 + 556) * 8 / 1000.
  auto stamped = stamp_page_numbers(make_pdf({.pages = 2, .width = 400}), Footer{"L", "", "p{page}"});
  ASSERT_TRUE(stamped);
  // The left text starts at the 36-point margin. The empty centre writes no line, so the right
  // text follows directly.
  EXPECT_NE(stamped->find("1 0 0 1 36.00 24.00 Tm (L) Tj\n1 0 0 1 355.10 24.00 Tm (p2) Tj\n"),
            std::string::npos);
  // A size of 1000 makes the result equal to the font's own width units, so the widths can be
  // added up as they stand.
  EXPECT_FLOAT_EQ(footer_text_width("'`@ ", 1000), 191 + 333 + 1015 + 278);
}

// The two expected positions tell the cases apart: if the inherited box were missed, the first
// page would be measured as 612 wide and its number would stand at 303.78 and not at 147.78.
TEST(PageNumbers, InheritedBoxAndNoBox) {
  auto inherited =
      stamp_page_numbers(make_pdf({.pages = 1, .box_on_tree = true, .width = 300}), centre("{page}"));
  ASSERT_TRUE(inherited);
  EXPECT_NE(inherited->find("1 0 0 1 147.78 24.00 Tm (1) Tj"), std::string::npos);  // (300 - 4.448) / 2
  auto none = stamp_page_numbers(make_pdf({.pages = 1, .no_box = true}), centre("{page}"));
  ASSERT_TRUE(none);
  EXPECT_NE(none->find("1 0 0 1 303.78 24.00 Tm (1) Tj"), std::string::npos);  // measured as 612 wide
}

TEST(PageNumbers, SharedResourcesStaySharedAndGetTheFontOnce) {
  auto stamped = stamp_page_numbers(make_pdf({.pages = 2, .shared_resources = true}), centre("{page}"));
  ASSERT_TRUE(stamped);
  QPDF doc;
  auto pages = pages_of(doc, *stamped);
  ASSERT_EQ(pages.size(), 2u);
  QPDFObjectHandle r0 = pages[0].getKey("/Resources"), r1 = pages[1].getKey("/Resources");
  // This has to hold before the object numbers are compared, since direct objects all have the
  // number 0 0 and would look equal.
  ASSERT_TRUE(r0.isIndirect());
  EXPECT_EQ(r0.getObjGen(), r1.getObjGen());
  QPDFObjectHandle fonts = r0.getKey("/Font");
  EXPECT_TRUE(fonts.isIndirect());
  EXPECT_TRUE(fonts.hasKey("/F1"));
  EXPECT_TRUE(fonts.getKey("/WdFooter").isDictionary());
}

TEST(PageNumbers, EscapingAndCharactersPastLatin1) {
  // The text is a(b)\c. Parentheses delimit a PDF string and the backslash escapes, so each of the
  // three gets a backslash before it.
  auto stamped = stamp_page_numbers(make_pdf({}), Footer{"a(b)\\c", "\u00e9\u2014x", ""});
  ASSERT_TRUE(stamped);
  EXPECT_NE(stamped->find("Tm (a\\(b\\)\\\\c) Tj\n"), std::string::npos);
  // é is the one byte 233; the dash is "?"; both measured 556: (612 - (556 + 556 + 500) * 8 / 1000) / 2.
  EXPECT_NE(stamped->find("1 0 0 1 299.55 24.00 Tm (\xe9?x) Tj\n"), std::string::npos);
  // One "?" for each character, not for each byte: U+0100 takes two bytes in UTF-8 but gives a
  // single mark. Control characters are replaced too.
  EXPECT_EQ(pdf_string_bytes("\x7f\t\u0100"), "???");
}

// A Footer with no texts is still stamped: the font and colour are set, and no Tm line follows.
TEST(PageNumbers, EmptyFooterWritesOnlyTheFrame) {
  auto stamped = stamp_page_numbers(make_pdf({}), Footer{});
  ASSERT_TRUE(stamped);
  EXPECT_NE(stamped->find("Q\nq BT /WdFooter 8 Tf 0.33 g\nET Q\n"), std::string::npos);
}

TEST(PageNumbers, ContentArrayGrowsByTwo) {
  std::string pdf = make_pdf({.pages = 1});
  QPDF doc;
  doc.processMemoryFile("a", pdf.data(), pdf.size());
  auto page = QPDFPageDocumentHelper(doc).getAllPages()[0].getObjectHandle();
  // A page's contents may be a list of streams. The stamp goes around the list, one stream before
  // and one after, so two become four; the list is not nested inside a new one.
  QPDFObjectHandle arr = QPDFObjectHandle::newArray();
  arr.appendItem(page.getKey("/Contents"));
  arr.appendItem(QPDFObjectHandle::newStream(&doc, "0 0 m\n"));
  page.replaceKey("/Contents", arr);
  // The writer's defaults will do here, as this test counts streams and doesn't search their text.
  QPDFWriter w(doc);
  w.setOutputMemory();
  w.write();
  std::shared_ptr<Buffer> b(w.getBuffer());
  auto stamped = stamp_page_numbers(std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()),
                                    centre("x"));
  ASSERT_TRUE(stamped);
  QPDF check;
  EXPECT_EQ(pages_of(check, *stamped)[0].getKey("/Contents").getArrayNItems(), 4);
}

TEST(PdfText, CountsCompressedTextAndNothingOfNoPdf) {
  // The content uses each of the four operators that show text, Tj, TJ, ' and ", once per page: 4
  // * 2 = 8.
  EXPECT_EQ(count_pdf_text(make_pdf(
                {.pages = 2, .compress = true, .content = "BT (a) Tj [(b)] TJ (c) ' 1 2 (d) \" ET\n"})),
            8u);
  EXPECT_EQ(count_pdf_text(make_pdf({.content = "0 0 m 10 10 l S\n"})), 0u);
  EXPECT_EQ(count_pdf_text("not a pdf"), 0u);
  EXPECT_EQ(count_pdf_text(""), 0u);
  // Compressed lines are not read back as footers.
  EXPECT_TRUE(read_footer_texts(make_pdf({.compress = true})).empty());
}

TEST(PageNumbers, BytesThatAreNoPdf) {
  // The third input has a header and an end marker but no objects, so looking like a PDF at both
  // ends is not enough.
  for (std::string bytes : {std::string("not a pdf"), std::string(), std::string("%PDF-1.4\n%%EOF")}) {
    auto r = stamp_page_numbers(bytes, centre("{page}"));
    ASSERT_FALSE(r);
    // The test pins the start of the message and its closing full stop, and leaves the words
    // between them free.
    EXPECT_EQ(r.error().message.rfind("The PDF couldn't be read to add page numbers (", 0), 0u)
        << r.error().message;
    EXPECT_EQ(r.error().message.back(), '.');
  }
}

TEST(FooterReading, LinesAndTheirEnds) {
  // A line counts when it ends in Tj, whether CRLF, LF or the end of the text closes it. What
  // stands up to the last "Tm " is cut off, so "A Tm B Tm (c) Tj" gives "(c) Tj"; a line without
  // Tm is kept whole.
  EXPECT_EQ(read_footer_texts("x\r\n1 0 0 1 2 3 Tm (a) Tj\r\n(b) Tj\nA Tm B Tm (c) Tj"),
            (std::vector<std::string>{"(a) Tj", "(b) Tj", "(c) Tj"}));
  // A byte that isn't valid UTF-8 comes back as U+FFFD.
  EXPECT_EQ(read_footer_texts("1 0 0 1 2 3 Tm (\xff) Tj"), std::vector<std::string>{"(\uFFFD) Tj"});
}

// The print sequence with a fake page: `words` from the settle step, then the PDFs in turn.
struct FakePrints {
  // Null makes the settle step fail.
  Json settle_answer;
  // Handed out in turn, the last one again and again once they run out. An empty list stands for a
  // window that isn't there.
  std::vector<std::string> pdfs;
  int settles = 0, prints = 0;
  // The steps point back at this object, and a lambda coroutine reads its captures through the
  // lambda itself. Both this object and the returned PrintSteps must therefore outlive the run;
  // block_on in the same expression sees to that.
  PrintSteps steps() {
    PrintSteps s;
    s.settle = [this]() -> Task<Result<Json>> {
      ++settles;
      if (settle_answer.is_null()) co_return fail("Error: the page went away");
      co_return settle_answer;
    };
    s.print = [this]() -> Task<std::optional<Result<std::string>>> {
      if (pdfs.empty()) co_return std::nullopt;
      // The check for an empty list above keeps size() - 1 from wrapping around.
      std::string next = pdfs[std::min<size_t>(static_cast<size_t>(prints), pdfs.size() - 1)];
      ++prints;
      co_return Result<std::string>(next);
    };
    return s;
  }
};

// Counts over the whole log, which may hold lines from earlier runs, so exact counts are taken as
// a difference between before and after.
size_t log_lines_with(const std::string& text) {
  size_t n = 0;
  for (const auto& line : log_snapshot()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(PrintSequence, ReprintsAPageWithWordsWhosePdfHasNoText) {
  auto rt = Runtime::create({1, 1});
  const std::string blank = make_pdf({.content = "0 0 m\n"});
  const std::string text = make_pdf({});
  PrintOptions plain = read_print_options(Json::object());

  // Twelve words on the page and none in the PDF call for another print, at most twice: one print
  // and two reprints make three, with a log line for each reprint.
  FakePrints twice_blank{Json{{"words", 12}}, {blank, blank, blank}};
  size_t before = log_lines_with("sheet: the PDF had no words though the page does; printing it again (");
  auto r = block_on(print_with_reprints(*rt, "sheet", plain, twice_blank.steps()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, blank);  // the third PDF is taken as it is
  EXPECT_EQ(twice_blank.prints, 3);
  EXPECT_EQ(twice_blank.settles, 3);  // the page settles again before each print
  EXPECT_EQ(log_lines_with("sheet: the PDF had no words though the page does; printing it again (") - before,
            2u);
  EXPECT_GE(log_lines_with("printing it again (2)"), 1u);

  // The reprinting stops as soon as a PDF has text, here at the second.
  FakePrints then_text{Json{{"words", 12}}, {blank, text}};
  EXPECT_EQ(*block_on(print_with_reprints(*rt, "sheet", plain, then_text.steps())), text);
  EXPECT_EQ(then_text.prints, 2);

  // A page without words may well give a PDF without text, so the first one is accepted.
  FakePrints no_words{Json{{"words", 0}}, {blank}};
  EXPECT_EQ(*block_on(print_with_reprints(*rt, "sheet", plain, no_words.steps())), blank);
  EXPECT_EQ(no_words.prints, 1);

  FakePrints unsettled{Json(), {blank}};  // a failed settle counts as no words, and is logged
  EXPECT_TRUE(block_on(print_with_reprints(*rt, "gone", plain, unsettled.steps())));
  EXPECT_EQ(unsettled.prints, 1);
  EXPECT_GE(log_lines_with("gone: not settled before the print: Error: the page went away"), 1u);

  FakePrints nobody{Json{{"words", 1}}, {}};
  auto missing = block_on(print_with_reprints(*rt, "nobody", plain, nobody.steps()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "There's no window called nobody.");

  // Even a footer with no texts leaves its font name in the PDF, which is what the search below
  // looks for.
  FakePrints footer{Json{{"words", 1}}, {text}};
  auto stamped = block_on(print_with_reprints(
      *rt, "sheet", read_print_options(Json::parse(R"({"footer": {}})")), footer.steps()));
  ASSERT_TRUE(stamped);
  EXPECT_NE(stamped->find("/WdFooter"), std::string::npos);
  rt->shutdown();
}

}  // namespace
}  // namespace wd
