/*
 * Renders the two response fields as one line of text, each with its label.
 */
#include "client/GenericResponse.h"

namespace norvane::client {

std::string GenericResponse::toString() const {
    return "GenericResponse:" + presentText(responseCode, "responseCode:") +
           presentText(errorMessage, ", errorMessage:'", "'");
}

}  // namespace norvane::client
