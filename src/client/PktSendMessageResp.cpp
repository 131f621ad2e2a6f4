/*
 * Renders the response as text: the inherited part first, then this class's three ids through
 * presentText.
 */
#include "client/PktSendMessageResp.h"

namespace norvane::client {

std::string PktSendMessageResp::toString() const {
    return "PktSendMessageResp:" + GenericResponse::toString() +
           presentText(requestId, ", requestId:") + presentText(messageId, ", messageId:") +
           presentText(subCertId, ", subCertId:");
}

}  // namespace norvane::client
