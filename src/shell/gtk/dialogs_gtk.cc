// Native file dialogs: GtkFileChooserNative (the desktop portal's dialog
// where one runs, GTK's own otherwise), opened on the main thread without
// blocking it. The answer is handed to a thread of its own, so that the
// caller may wait on it (write a file, ask the main thread) freely.
#include <gtk/gtk.h>

#include <thread>

#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

struct DialogContext {
  PathAnswer answer;
};

void answer_off_main(PathAnswer answer, std::optional<std::filesystem::path> path) {
  std::thread([answer = std::move(answer), path = std::move(path)] { answer(path); }).detach();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogContext> context(static_cast<DialogContext*>(data));
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A choice that is not a local file has no file name.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  answer_off_main(std::move(context->answer), std::move(path));
}

void open_dialog(GtkFileChooserNative* dialog, PathAnswer answer) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogContext{std::move(answer)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void GtkShell::pick_folder(PathAnswer answer) {
  auto shown = run_on_main([&] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    open_dialog(dialog, std::move(answer));
  });
  if (!shown.ok() && answer) answer_off_main(std::move(answer), std::nullopt);
}

void GtkShell::save_file_dialog(SaveDialogOptions options, PathAnswer answer) {
  auto shown = run_on_main([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.start_folder.c_str());
    if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    for (const FileFilter& wanted : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, wanted.name.c_str());
      for (const std::string& extension : wanted.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        // Names written in capitals count too.
        std::string upper = extension;
        for (char& c : upper) c = g_ascii_toupper(c);
        if (upper != extension) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes it
    }
    open_dialog(dialog, std::move(answer));
  });
  if (!shown.ok() && answer) answer_off_main(std::move(answer), std::nullopt);
}

}  // namespace vexlo::gtk
