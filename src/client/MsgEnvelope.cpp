/*
 * Merges up to three envelopes into one new envelope that carries a text, a category and a send
 * date. Each value is chosen on its own, so one result can mix sources. The four-argument combine
 * does the work with the time passed in, and the three-argument form supplies the system clock.
 */
#include "client/MsgEnvelope.h"
#include "commons/qvClock.h"

#include <chrono>

namespace norvane::client {

namespace {

// The contents of env's body when both the body and its contents are set.
const MsgBody* bodyWithContents(const MsgEnvelope* env) {
    if (env == nullptr || !env->body.isSet())
        return nullptr;
    // A body node that is not a MsgBody casts to null and so counts as having no contents.
    auto* b = dynamic_cast<const MsgBody*>(env->body.get().get());
    return b != nullptr && b->contents.isSet() ? b : nullptr;
}

}  // namespace

std::shared_ptr<MsgEnvelope> MsgEnvelope::combine(const MsgEnvelope* outer,
                                                  const MsgEnvelope* inner, const MsgEnvelope* body,
                                                  int64_t nowMillis) {
    auto out = std::make_shared<MsgEnvelope>();
    auto text = std::make_shared<MsgBody>();
    out->body.set(text);

    // The test is for contents that are set, not for non-empty ones: an empty string set in body
    // still wins over the text in inner.
    const MsgBody* from = bodyWithContents(body);
    if (from == nullptr)
        from = bodyWithContents(inner);
    text->contents.set(from != nullptr ? from->contents.get() : std::string());

    // A category of 0 that is set still counts as set. If outer has only a date and inner only
    // category 3, the result has category 3 and outer's date.
    if (outer != nullptr && outer->msgCategory.isSet())
        out->msgCategory.set(outer->msgCategory.get());
    else if (inner != nullptr && inner->msgCategory.isSet())
        out->msgCategory.set(inner->msgCategory.get());
    else
        out->msgCategory.set(0);

    if (outer != nullptr && outer->sentDate.isSet())
        out->sentDate.set(outer->sentDate.get());
    else if (inner != nullptr && inner->sentDate.isSet())
        out->sentDate.set(inner->sentDate.get());
    else
        out->sentDate.set(nowMillis);
    return out;
}

std::shared_ptr<MsgEnvelope> MsgEnvelope::combine(const MsgEnvelope* outer,
                                                  const MsgEnvelope* inner,
                                                  const MsgEnvelope* body) {
    return combine(outer, inner, body, qorvel::commons::qvClock::system()->currentTimeMillis());
}

}  // namespace norvane::client
