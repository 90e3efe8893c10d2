#include "host/page_channel.h"

#include <memory>
#include <utility>

#include "gtk/main_context.h"
#include "host/bridge_protocol.h"
#include "host/bridge_script.h"

namespace tavrin {

namespace {

// GVariant strings must be UTF-8; the texts are JSON made with replacement,
// but a reply is mended rather than lost if one is not.
GVariant* text_variant(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return g_variant_new_take_string(valid);
}

GVariant* arguments(const char* k1, const std::string& v1, const char* k2, const std::string& v2) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", k1, text_variant(v1));
    g_variant_builder_add(&b, "{sv}", k2, text_variant(v2));
    return g_variant_builder_end(&b);
}

void release_on_main(WebKitScriptMessageReply* reply) {
    post(g_main_context_default(), [reply] { webkit_script_message_reply_unref(reply); });
}

}  // namespace

PendingReply::PendingReply(WebKitScriptMessageReply* reply, PageChannel& channel, unsigned load)
    : reply_(webkit_script_message_reply_ref(reply)), channel_(channel), load_(load) {}

PendingReply::~PendingReply() {
    // Unanswered: WebKit settles the message with undefined as it goes, which
    // the bridge takes as a dropped answer.
    if (WebKitScriptMessageReply* r = take()) release_on_main(r);
}

void PendingReply::answer(std::string envelope) {
    WebKitScriptMessageReply* r = take();
    if (!r) return;
    if (id_.empty()) {
        release_on_main(r);
        return;
    }
    post(g_main_context_default(), [r, channel = &channel_, load = load_, id = id_, envelope = std::move(envelope)] {
        channel->answer(load, id, envelope, r);
    });
}

void PendingReply::refuse(std::string text) {
    if (WebKitScriptMessageReply* r = take()) {
        post(g_main_context_default(), [r, text = std::move(text)] {
            webkit_script_message_reply_return_error_message(r, text.c_str());
            webkit_script_message_reply_unref(r);
        });
    }
}

void PendingReply::fail(std::string text) {
    if (id_.empty()) return refuse(std::move(text));
    answer(err_envelope(text));
}

void PageChannel::loading() {
    ++load_;
    events_.loading();
}

void PageChannel::ready(unsigned load) {
    // A page that has gone since it said so is not the one to get the events.
    if (load != load_) return;
    for (const auto& e : events_.ready()) deliver(e);
}

void PageChannel::emit(PageEvent event) {
    if (!view_) return;
    if (events_.offer(event)) deliver(event);
}

void PageChannel::deliver(const PageEvent& event) {
    // No callback: nothing waits for the event's script, and no value is made.
    webkit_web_view_call_async_javascript_function(
        view_, kEventFunction.data(), static_cast<gssize>(kEventFunction.size()),
        arguments("name", event.name, "payload", event.payload_json), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageChannel::answer(unsigned load, const std::string& id, const std::string& envelope,
                         WebKitScriptMessageReply* reply) {
    if (!view_ || load != load_) {
        webkit_script_message_reply_unref(reply);  // that page is gone, and its calls with it
        return;
    }
    // The message goes once the page has run its answer, never before.
    webkit_web_view_call_async_javascript_function(
        view_, kReplyFunction.data(), static_cast<gssize>(kReplyFunction.size()),
        arguments("id", id, "envelope", envelope), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
        },
        reply);
}

}  // namespace tavrin
