/*
 * Routes GLib's structured log records into qlog once install_glib_log_writer has been called.
 * Only the MESSAGE and GLIB_DOMAIN fields are kept.
 */
#include <glib.h>

#include <cstring>
#include <string>

#include "lib/log.h"
#include "platform/linux/gtk_shell.h"

namespace platform {

namespace {

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
    // Records without a GLIB_DOMAIN field are logged under "glib".
    std::string message, domain = "glib";
    for (gsize i = 0; i < n_fields; ++i) {
        const char* key = fields[i].key;
        const char* value = static_cast<const char*>(fields[i].value);
        if (!value) continue;
        // A negative field length means a NUL-terminated string.
        std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
        if (std::strcmp(key, "MESSAGE") == 0) message = std::move(text);
        else if (std::strcmp(key, "GLIB_DOMAIN") == 0) domain = std::move(text);
    }
    qlog::Level l = qlog::Level::Info;
    // ERROR and CRITICAL both map to Error. MESSAGE, INFO and any other level map to Info.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) l = qlog::Level::Error;
    else if (level & G_LOG_LEVEL_WARNING) l = qlog::Level::Warn;
    else if (level & G_LOG_LEVEL_DEBUG) l = qlog::Level::Debug;
    qlog::write(l, domain, message);
    // Returning handled tells GLib that the record has been written, so GLib does not write it
    // again itself.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer() { g_log_set_writer_func(write_record, nullptr, nullptr); }

}  // namespace platform
