/*
 * Runs GTK's native open dialog without blocking the caller. The open function builds the dialog
 * and its filters, connects a heap-allocated record and returns while the dialog is still up. The
 * response handler, run later by the main loop, takes over that record, drops the dialog's
 * reference and passes the result to the callback.
 */
#include "platform/gtk/gtk_file_dialog.h"

#include <memory>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/rules/file_patterns.h"

namespace purrlo::platform {

namespace {

struct DialogCall {
  GtkFileChooserNative* dialog;
  std::function<void(std::optional<std::filesystem::path>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns a newly allocated string, or null when the choice has no local path; null
    // reaches `done` as nothing chosen, like a cancel.
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file)
      chosen = std::filesystem::path(file.get());
  }
  // Moved out first, so the dialog is released before `done` runs.
  auto done = std::move(call->done);
  g_object_unref(call->dialog);
  done(std::move(chosen));
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const std::vector<FileFilter>& filters,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("选择文件", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), false);
  for (const auto& filter : filters) {
    GtkFileFilter* native = gtk_file_filter_new();
    gtk_file_filter_set_name(native, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(native, case_insensitive_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), native);  // takes the filter
  }
  auto* call = new DialogCall{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace purrlo::platform
