// Test helper: an in-memory web container (request, response, session) for framework tests.
#pragma once

#include "commons/fw/fwContainer.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace norvane::testsupport {

// A session backed by a public map, which tests can fill or inspect without going through the
// overrides.
class FakeSession : public qorvel::fw::ContainerSession {
public:
    std::any getAttribute(const std::string& name) override {
        auto it = attrs.find(name);
        // A missing name gives an empty std::any, not an exception.
        return it == attrs.end() ? std::any() : it->second;
    }
    void setAttribute(const std::string& name, std::any value) override { attrs[name] = value; }
    void removeAttribute(const std::string& name) override { attrs.erase(name); }
    bool isNew() override { return fresh; }

    std::map<std::string, std::any> attrs;
    // Reported by isNew; nothing here clears it, so a test that needs an established session sets
    // it to false.
    bool fresh = true;
};

class FakeOutput : public qorvel::fw::fwOutput {
public:
    void write(std::string_view text) override { text_.append(text); }
    std::string text_;
};

// Writer and output stream share one body, so text() returns what was written through either, in
// call order.
class FakeResponse : public qorvel::fw::ContainerResponse {
public:
    void setContentType(const std::string& type) override { contentType = type; }
    void setCharacterEncoding(const std::string& e) override { encoding = e; }
    qorvel::fw::fwOutput& getWriter() override { return body; }
    qorvel::fw::fwOutput& getOutputStream() override { return body; }
    void addHeader(const std::string& name, const std::string& value) override {
        // Appended rather than replaced, so a repeated header name keeps each value in order.
        headers.emplace_back(name, value);
    }
    void setStatus(int s) override { status = s; }
    std::string text() const { return body.text_; }

    FakeOutput body;
    std::string contentType;
    std::string encoding;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 200;
};

// Parameters in the order given; a name given twice collects both values.
class FakeRequest : public qorvel::fw::ContainerRequest {
public:
    FakeRequest() : session(std::make_shared<FakeSession>()) {}
    explicit FakeRequest(std::vector<std::pair<std::string, std::string>> params) : FakeRequest() {
        for (auto& [n, v] : params)
            add(n, v);
    }
    void add(const std::string& name, const std::string& value) {
        // names records only the first appearance: adding a=1, b=2, a=3 leaves names as a, b and
        // values["a"] as 1, 3. Filling values directly would leave names without the entry.
        if (!values.count(name))
            names.push_back(name);
        values[name].push_back(value);
    }
    std::shared_ptr<qorvel::fw::ContainerSession> getSession(bool create) override {
        // With withoutSession set, getSession(false) gives null while getSession(true) still hands
        // out the session made in the constructor; the flag is not cleared, so a later
        // getSession(false) gives null again.
        return create || !withoutSession ? session : nullptr;
    }
    std::string getRemoteAddr() override { return "127.0.0.1"; }
    std::optional<std::string> getHeader(const std::string& name) override {
        // Matched exactly, case included, so a test stores the header under the spelling the code
        // asks for.
        auto it = headers.find(name);
        return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::string> getScheme() override { return scheme; }
    std::optional<std::vector<qorvel::fw::ContainerCookie>> getCookies() override {
        return cookies;
    }
    std::optional<std::vector<std::string>> getParameterNames() override {
        // Stands for a container that reports no name list at all, which callers can tell from an
        // empty list.
        if (noNames)
            return std::nullopt;
        return names;
    }
    std::optional<std::vector<std::string>> getParameterValues(const std::string& n) override {
        auto it = values.find(n);
        return it == values.end() ? std::nullopt
                                  : std::optional<std::vector<std::string>>(it->second);
    }

    std::shared_ptr<FakeSession> session;
    bool withoutSession = false;
    bool noNames = false;
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, std::string> headers;
    std::optional<std::string> scheme;
    std::optional<std::vector<qorvel::fw::ContainerCookie>> cookies;
};

}  // namespace norvane::testsupport
