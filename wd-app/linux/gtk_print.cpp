// Printing a window's page to PDF: the page settles first, then WebKit prints it without a dialog
// to a temporary file through GTK's print-to-file printer with the options' paper, margins,
// orientation and backgrounds; the file is read and removed. A page with words whose PDF shows
// no text is printed again after 300 ms, at most twice; the last PDF gets the footer when asked.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cmath>
#include <filesystem>

#include "wd-app/linux/gtk_ui.h"
#include "wd-app/print_page.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"

namespace wd {

namespace {

using PdfAnswer = Result<std::string>;
using PdfSlot = std::shared_ptr<OneShotSender<PdfAnswer>>;  // the first answer wins

struct PrintJob {
  std::string path;
  PdfSlot slot;
  std::optional<std::string> error;  // from "failed", which comes before "finished"
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintJob*>(data)->error = error && error->message ? error->message : "the print failed";
}

void on_print_finished(WebKitPrintOperation* op, gpointer data) {
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
  if (job->error) {
    job->slot->send(fail(*job->error));
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(job->path, ec)) {
      job->slot->send(fail("The PDF wasn't made."));
    } else if (auto bytes = read_file_bytes(job->path)) {
      job->slot->send(std::move(*bytes));
    } else {
      job->slot->send(fail(bytes.error().message));
    }
  }
  g_remove(job->path.c_str());
  g_object_unref(op);
}

std::string temporary_pdf_path() {
  gchar* uuid = g_uuid_string_random();
  std::string name = std::string("wd-pdf-") + uuid + ".pdf";
  g_free(uuid);
  return (std::filesystem::path(g_get_tmp_dir()) / name).string();
}

void start_pdf_print(UiWindow& w, const PrintOptions& o, PdfSlot slot) {
  if (!w.view) {
    log_str("host", "no PDF of the page: the window has no web view");
    slot->send(fail("There's no window to make a PDF of."));
    return;
  }
  bool usable = std::isfinite(o.paper_width_in) && std::isfinite(o.paper_height_in) && o.paper_width_in > 0 &&
                o.paper_height_in > 0;
  if (!usable) {
    log_str("host", "no PDF of the page: the paper has no size");
    slot->send(fail("The PDF wasn't made (the paper has no size)."));
    return;
  }
  std::string path = temporary_pdf_path();
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("wd-paper", "Paper", o.paper_width_in, o.paper_height_in, GTK_UNIT_INCH);
  GtkPageOrientation orientation =
      o.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, orientation);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_top_margin(setup, std::max(0.0, o.margin_top_in), GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup, std::max(0.0, o.margin_right_in), GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup, std::max(0.0, o.margin_bottom_in), GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup, std::max(0.0, o.margin_left_in), GTK_UNIT_INCH);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(settings, orientation);
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(w.view), o.background);

  WebKitPrintOperation* op = webkit_print_operation_new(w.view);
  webkit_print_operation_set_page_setup(op, setup);
  webkit_print_operation_set_print_settings(op, settings);
  auto* job = new PrintJob{path, std::move(slot), std::nullopt};
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), job);
  webkit_print_operation_print(op);  // no dialog: straight to the file
  g_object_unref(settings);
  g_object_unref(setup);
  gtk_paper_size_free(paper);
}

}  // namespace

Task<Result<std::string>> GtkHost::print_to_pdf(std::string label, PrintOptions options) {
  if (!attached()) co_return fail("There's no window called " + label + ".");
  auto self = shared_from_this();
  PrintSteps steps;
  steps.settle = [self, label]() {
    return self->eval_in_window(*self->runtime_, label, before_print_script(), std::chrono::seconds(10));
  };
  steps.print = [self, label, options]() -> Task<std::optional<PdfAnswer>> {
    auto [tx, rx] = make_oneshot<PdfAnswer>();
    auto slot = std::make_shared<OneShotSender<PdfAnswer>>(std::move(tx));
    bool found = self->ask_window<bool>(label, false, [slot, options](UiWindow& w) {
      start_pdf_print(w, options, slot);
      return true;
    });
    slot.reset();  // the print holds the slot now; when every holder is gone, the answer closes
    if (!found) co_return std::nullopt;
    auto pdf = co_await rx.until(*self->runtime_, Runtime::Clock::now() + std::chrono::seconds(60));
    if (!pdf) co_return PdfAnswer(fail("No PDF of " + label + " came back."));
    co_return std::move(*pdf);
  };
  co_return co_await print_with_reprints(*runtime_, label, std::move(options), std::move(steps));
}

}  // namespace wd
