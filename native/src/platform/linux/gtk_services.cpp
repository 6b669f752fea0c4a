// The desktop services the page reaches through "plugin:" keys: window,
// dialogs, clipboard, URL opening, process, app identity and folders.
#include <cairo.h>

#include <memory>
#include <string>

#include "app/config.h"
#include "app/url_rule.h"
#include "lib/json_read.h"
#include "lib/log.h"
#include "platform/folders.h"
#include "platform/linux/gtk_shell.h"

namespace platform {

namespace {

using lib::Json;
using lib::Reply;

// The fallback is used when the key is missing or its value is not a string; for example,
// {"title": 5} gives the fallback.
std::string text_arg(const Json& args, const char* key, const std::string& fallback = "") {
    auto it = args.find(key);
    return (it != args.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// A reply kept alive across a GTK callback.
Reply* hold(Reply& reply) { return new Reply(std::move(reply)); }

// ---- window ------------------------------------------------------------------

void register_window(app::ServiceTable& t, ShellWindow& s) {
    // Each handler captures the ShellWindow by reference, so the window must outlive every handler
    // registered in the table.
    t.add("plugin:window|minimize", [&s](const Json&, Reply& r) {
        gtk_window_iconify(s.window);
        // The handler resolves as soon as the request is made, without waiting for the window to
        // change state.
        r.resolve(nullptr);
    });
    // One lambda serves both toggle keys.
    auto toggle = [&s](const Json&, Reply& r) {
        if (gtk_window_is_maximized(s.window)) gtk_window_unmaximize(s.window);
        else gtk_window_maximize(s.window);
        r.resolve(nullptr);
    };
    t.add("plugin:window|toggle_maximize", toggle);
    t.add("plugin:window|internal_toggle_maximize", toggle);
    t.add("plugin:window|close", [&s](const Json&, Reply& r) {
        // The reply goes out before the close request, so the caller gets its answer before the
        // window starts to close.
        r.resolve(nullptr);
        gtk_window_close(s.window);
    });
    t.add("plugin:window|is_maximized",
          [&s](const Json&, Reply& r) { r.resolve(static_cast<bool>(gtk_window_is_maximized(s.window))); });
    // This reads the shell's own minimized flag instead of asking GTK.
    t.add("plugin:window|is_minimized", [&s](const Json&, Reply& r) { r.resolve(s.minimized); });
    t.add("plugin:window|is_focused",
          [&s](const Json&, Reply& r) { r.resolve(static_cast<bool>(gtk_window_is_active(s.window))); });
    t.add("plugin:window|is_visible",
          [&s](const Json&, Reply& r) { r.resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(s.window)))); });
    // These are fixed answers: the window always reports itself as undecorated and resizable.
    t.add("plugin:window|is_decorated", [](const Json&, Reply& r) { r.resolve(false); });
    t.add("plugin:window|is_resizable", [](const Json&, Reply& r) { r.resolve(true); });
    t.add("plugin:window|title", [&s](const Json&, Reply& r) { r.resolve(gtk_window_get_title(s.window)); });
    t.add("plugin:window|scale_factor",
          [&s](const Json&, Reply& r) { r.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(s.window))); });
    auto size = [&s](const Json&, Reply& r) {
        int w = 0, h = 0;
        gtk_window_get_size(s.window, &w, &h);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
        // GTK reports logical size, and multiplying by the scale factor gives device pixels. For
        // example, 800×600 at scale 2 answers 1600×1200. Inner and outer size are the same.
        r.resolve(Json{{"width", w * scale}, {"height", h * scale}});
    };
    t.add("plugin:window|inner_size", size);
    t.add("plugin:window|outer_size", size);
    t.add("plugin:window|set_focus", [&s](const Json&, Reply& r) {
        gtk_window_present(s.window);
        r.resolve(nullptr);
    });
    t.add("plugin:window|start_dragging", [&s](const Json&, Reply& r) {
        GdkEvent* press = s.last_press;
        // A drag needs the last button press the shell recorded. The move starts from that press's
        // button, root coordinates and timestamp. Without a held press the request is rejected.
        if (!press || press->type != GDK_BUTTON_PRESS) return r.reject("no mouse button is held");
        auto& b = press->button;
        gtk_window_begin_move_drag(s.window, static_cast<int>(b.button), static_cast<int>(b.x_root),
                                   static_cast<int>(b.y_root), b.time);
        r.resolve(nullptr);
    });
}

// ---- dialogs -----------------------------------------------------------------

void message_dialog(ShellWindow& s, const Json& args, Reply& reply, GtkButtonsType buttons, bool answers_bool) {
    // The message goes in as an argument to "%s", so a % in the text is not read as a format
    // directive.
    GtkWidget* d = gtk_message_dialog_new(s.window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, buttons, "%s",
                                          text_arg(args, "message").c_str());
    std::string title = text_arg(args, "title", app::kProductName);
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    struct Pending {
        Reply* reply;
        bool answers_bool;
    };
    // The Reply moves to the heap so it outlives this handler. The response callback resolves it,
    // then frees it, the Pending record and the dialog.
    auto* p = new Pending{hold(reply), answers_bool};
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         // OK and Yes count as yes; Cancel, No and any other response count as no.
                         // Plain message dialogs answer null.
                         bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                         pending->reply->resolve(pending->answers_bool ? Json(yes) : Json(nullptr));
                         delete pending->reply;
                         delete pending;
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     p);
    gtk_widget_show(d);
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
        auto ext = f.find("extensions");
        if (ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (!e.is_string()) continue;
                // "*" stays as it is, while "txt" becomes "*.txt".
                std::string pattern = e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>();
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        // A filter with no usable extensions is still added, under its name only.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void file_dialog(ShellWindow& s, const Json& args, Reply& reply, bool save) {
    bool directory = args.value("directory", false);
    // multiple is always false when saving.
    bool multiple = !save && args.value("multiple", false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN);
    std::string title = text_arg(args, "title", save ? "Save" : "Open");
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), s.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string def = text_arg(args, "defaultPath");
    if (!def.empty()) {
        std::filesystem::path p(def);
        // A save path that names something other than a folder is split: "/home/u/notes.txt" opens
        // /home/u and suggests notes.txt. Any other default path is used as the starting folder.
        if (save && p.has_filename() && !std::filesystem::is_directory(p)) {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        }
    }
    add_filters(chooser, args);
    struct Pending {
        Reply* reply;
        bool multiple;
    };
    auto* p = new Pending{hold(reply), multiple};
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         Json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Each returned name is copied into the JSON array and then freed,
                             // followed by the list itself.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             Json paths = Json::array();
                             for (GSList* l = files; l; l = l->next) {
                                 paths.push_back(static_cast<char*>(l->data));
                                 g_free(l->data);
                             }
                             g_slist_free(files);
                             // With multiple the answer is the array; otherwise it is the first
                             // path. A cancelled dialog, or an accepted one with no file, answers
                             // null.
                             if (pending->multiple) answer = paths;
                             else if (!paths.empty()) answer = paths[0];
                         }
                         pending->reply->resolve(answer);
                         delete pending->reply;
                         delete pending;
                         // A native chooser is a GObject, not a widget, so it is released with
                         // unref.
                         g_object_unref(dialog);
                     }),
                     p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void register_dialogs(app::ServiceTable& t, ShellWindow& s) {
    t.add("plugin:dialog|message",
          [&s](const Json& a, Reply& r) { message_dialog(s, a, r, GTK_BUTTONS_OK, false); });
    t.add("plugin:dialog|confirm",
          [&s](const Json& a, Reply& r) { message_dialog(s, a, r, GTK_BUTTONS_OK_CANCEL, true); });
    t.add("plugin:dialog|ask", [&s](const Json& a, Reply& r) { message_dialog(s, a, r, GTK_BUTTONS_YES_NO, true); });
    t.add("plugin:dialog|open", [&s](const Json& a, Reply& r) { file_dialog(s, a, r, false); });
    t.add("plugin:dialog|save", [&s](const Json& a, Reply& r) { file_dialog(s, a, r, true); });
}

// ---- clipboard ---------------------------------------------------------------

void register_clipboard(app::ServiceTable& t) {
    t.add("plugin:clipboard-manager|read_text", [](const Json&, Reply& r) {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The request completes later. The heap Reply passes through GTK's user data and is freed
        // by the unique_ptr after resolving. Missing text answers null.
        gtk_clipboard_request_text(cb, +[](GtkClipboard*, const char* text, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            reply->resolve(text ? Json(text) : Json(nullptr));
        }, hold(r));
    });
    t.add("plugin:clipboard-manager|write_text", [](const Json& a, Reply& r) {
        // Accepts {text}, {label, text} and {data: {plainText: {label, text}}}.
        const Json* holder = &a;
        // data.plainText takes precedence when it is an object; otherwise the top-level text is
        // used. Labels are ignored.
        if (auto d = a.find("data"); d != a.end() && d->is_object()) {
            auto p = d->find("plainText");
            if (p != d->end() && p->is_object()) holder = &*p;
        }
        auto text = holder->find("text");
        if (text == holder->end() || !text->is_string()) return r.reject("write_text needs a text");
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        const auto& s = text->get_ref<const std::string&>();
        gtk_clipboard_set_text(cb, s.c_str(), static_cast<int>(s.size()));
        // store asks the clipboard manager to keep the text after this program exits.
        gtk_clipboard_store(cb);
        r.resolve(nullptr);
    });
}

// ---- URL opening, process, identity, folders ----------------------------------

void register_misc(app::ServiceTable& t, ShellWindow& s) {
    t.add("plugin:shell|open", [](const Json& a, Reply& r) {
        std::string target = text_arg(a, "path");
        // Only targets that may_open_url accepts reach the desktop; everything else is rejected
        // with the target named.
        if (!app::may_open_url(target)) return r.reject("Not allowed to open: " + target);
        GError* error = nullptr;
        // The target opens in the desktop's default handler. GLib's error message is passed back
        // as the rejection.
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
            std::string why = error->message;
            g_error_free(error);
            return r.reject(why);
        }
        r.resolve(nullptr);
    });
    t.add("plugin:process|exit", [&s](const Json& a, Reply& r) {
        int code = 0;
        if (auto c = a.find("code"); c != a.end() && c->is_number_integer()) code = c->get<int>();
        // Resolving comes first. quit only posts a task to the loop, and only the first quit's
        // exit code takes effect.
        r.resolve(nullptr);
        s.loop->quit(code);
    });
    t.add("plugin:process|restart", [&s](const Json&, Reply& r) {
        r.resolve(nullptr);
        // The relaunch flag is what main checks after run_app returns, and it then re-executes the
        // same program with the same arguments.
        request_relaunch();
        s.loop->quit(0);
    });
    t.add("plugin:app|version", [](const Json&, Reply& r) { r.resolve(app::kVersion); });
    t.add("plugin:app|name", [](const Json&, Reply& r) { r.resolve(app::kProductName); });
    t.add("plugin:app|identifier", [](const Json&, Reply& r) { r.resolve(app::kIdentifier); });
    t.add("plugin:path|resolve_directory", [](const Json& a, Reply& r) {
        std::string which = text_arg(a, "directory");
        // Only four folder names are recognised, and the folders are not created here.
        if (which == "appData") return r.resolve(platform::data_dir().string());
        if (which == "appLocalData") return r.resolve(platform::state_dir().string());
        if (which == "appLog") return r.resolve(platform::log_dir().string());
        if (which == "home") return r.resolve(platform::home_dir().string());
        r.reject("unknown folder: " + which);
    });
}

}  // namespace

void register_desktop_services(app::ServiceTable& table, ShellWindow& shell) {
    register_window(table, shell);
    register_dialogs(table, shell);
    register_clipboard(table);
    register_misc(table, shell);
}

GdkPixbuf* make_window_icon() {
    // A dark rounded tile with a cyan prompt, matching the page's skin.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    const double r = 7;
    cairo_new_sub_path(cr);
    // Four quarter arcs of radius 7, going clockwise from the top right, trace the rounded square.
    cairo_arc(cr, 32 - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, 32 - r, 32 - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, 32 - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 12 / 255.0, 13 / 255.0, 18 / 255.0);
    // fill_preserve keeps the path so the same outline can be stroked as a cyan border.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 34 / 255.0, 211 / 255.0, 238 / 255.0);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // These strokes draw a chevron and an underscore, the prompt shape.
    cairo_move_to(cr, 8, 10);
    cairo_line_to(cr, 14, 16);
    cairo_line_to(cr, 8, 22);
    cairo_move_to(cr, 17, 22);
    cairo_line_to(cr, 24, 22);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // The pixbuf is a copy, so the surface can be destroyed. The caller owns the returned pixbuf.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace platform
