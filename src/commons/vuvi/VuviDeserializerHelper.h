// Token reader of a Vuvi document: '|', '{' and '}' are tokens by themselves, every maximal
// run of other characters is one token. The constructor copies the text and cuts it once;
// handed-out tokens are views into that copy, valid while the reader lives. One caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::vuvi {

class VuviDeserializerHelper {
public:
    explicit VuviDeserializerHelper(std::string_view text);
    // The tokens point into gText.
    VuviDeserializerHelper(const VuviDeserializerHelper&) = delete;
    VuviDeserializerHelper& operator=(const VuviDeserializerHelper&) = delete;

    // The next token, or absent at the end (nothing changes then).
    [[nodiscard]] std::optional<std::string_view> getNextToken();
    // The next getNextToken hands out the last token again; at the start it does nothing.
    void returnToken();
    // Throws VuviDeserializationException "Null string - not an argo data" for no token and
    // "Invalid Vuvi version number" for a first token other than "VUVI1" (any case).
    void verifyHeader();

private:
    std::string gText;
    std::vector<std::string_view> gTokensOL;
    int32_t gLastGivenTokenIndex = -1;
};

}  // namespace qorvel::vuvi
