// Splits text into tokens at delimiter characters (code points). With returnDelimiters every
// delimiter is a one-character token of its own; otherwise runs of delimiters only separate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::commons {

// nextToken when no token remains.
class NoSuchElementError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class StringTokenizer {
public:
    static constexpr const char* kDefaultDelimiters = " \t\n\r\f";

    explicit StringTokenizer(std::string text, std::string_view delimiters = kDefaultDelimiters,
                             bool returnDelimiters = false);
    virtual ~StringTokenizer() = default;

    virtual int32_t countTokens() const;
    virtual bool hasMoreElements() const { return hasMoreTokens(); }
    virtual bool hasMoreTokens() const;
    virtual std::string nextElement() { return nextToken(); }
    // Throws NoSuchElementError when no token remains.
    virtual std::string nextToken();
    // Replaces the delimiter set, then reads the next token.
    virtual std::string nextToken(std::string_view delimiters);

protected:
    void setDelimiters(std::string_view delimiters);

private:
    bool isDelimiter(char32_t c) const { return gDelimiters.find(c) != std::u32string::npos; }
    size_t skipDelimiters(size_t pos) const;
    size_t scanToken(size_t pos) const;

    std::string gText;
    std::u32string gDelimiters;
    bool gReturnDelimiters;
    size_t gPos = 0;
};

}  // namespace qorvel::commons
