// The web container as the framework sees it: request, response, session and cookie. The real
// container is an adapter over an HTTP server (httpcontainer/); tests use a fake one.
//
// Threads: a request and its response are used only on the container thread that received
// them. A session is shared by every request of one user, possibly on several threads at once,
// so implementations lock its attributes. Session attributes are live objects: whatever a
// caller stores (a value, or a shared_ptr to an object it changes later) comes back as stored.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::fw {

// A sink of body text or bytes. Text is UTF-8; a writer encodes it with the response's
// character encoding, a byte stream passes it through unchanged.
class fwOutput {
public:
    virtual ~fwOutput() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() {}
};

class ContainerCookie {
public:
    ContainerCookie(std::string name, std::string value)
        : gName(std::move(name)), gValue(std::move(value)) {}
    const std::string& getName() const { return gName; }
    const std::string& getValue() const { return gValue; }

private:
    std::string gName;
    std::string gValue;
};

class ContainerSession {
public:
    virtual ~ContainerSession() = default;
    // The object last stored under the name; an empty std::any when none.
    [[nodiscard]] virtual std::any getAttribute(const std::string& name) = 0;
    virtual void setAttribute(const std::string& name, std::any value) = 0;
    virtual void removeAttribute(const std::string& name) = 0;
    // True while the client has not yet come back with this session.
    [[nodiscard]] virtual bool isNew() = 0;
};

class ContainerMultipartReader;

class ContainerRequest {
public:
    virtual ~ContainerRequest() = default;
    // With create, never null; the same object for every request of one user session.
    [[nodiscard]] virtual std::shared_ptr<ContainerSession> getSession(bool create) = 0;
    [[nodiscard]] std::shared_ptr<ContainerSession> getSession() { return getSession(false); }
    [[nodiscard]] virtual std::string getRemoteAddr() = 0;
    // Header names ignore case; none when the request has no such header.
    [[nodiscard]] virtual std::optional<std::string> getHeader(const std::string& name) = 0;
    [[nodiscard]] virtual std::optional<std::string> getScheme() = 0;
    // In the order received; none when the request has no cookies.
    [[nodiscard]] virtual std::optional<std::vector<ContainerCookie>> getCookies() = 0;
    // Every name once, query string first, then the form body, in the order received.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> getParameterNames() = 0;
    // All values of the name in the order received; none for an unknown name.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> getParameterValues(
        const std::string& name) = 0;
    // Gives the request's session a new id (sent to the client with this response); the
    // session keeps its contents and the old id leads nowhere any more. A container without
    // session ids does nothing.
    virtual void changeSessionId() {}
    // The parts of a multipart/form-data body, read on the request's thread while the handler
    // runs. Null when the request has no such body or the container cannot read one.
    [[nodiscard]] virtual std::unique_ptr<ContainerMultipartReader> getMultipartReader() {
        return nullptr;
    }
};

// One part of a multipart body: a plain field (no file name) or a file input.
struct ContainerMultipartPart {
    std::string name;
    std::optional<std::string> fileName;
    std::optional<std::string> contentType;
    bool isFile = false;
    std::string data;
};

// Reads a multipart body part by part; a body whose parts hold more than maxBytes in all fails.
class ContainerMultipartReader {
public:
    virtual ~ContainerMultipartReader() = default;
    // Every part in order, each completely; false when the body is malformed, broken off or
    // over maxBytes (why is in error). Parts read before a failure stay in parts.
    [[nodiscard]] virtual bool readAll(size_t maxBytes, std::vector<ContainerMultipartPart>& parts,
                                       std::string& error) = 0;
};

class ContainerResponse {
public:
    virtual ~ContainerResponse() = default;
    // Both before any body output.
    virtual void setContentType(const std::string& type) = 0;
    virtual void setCharacterEncoding(const std::string& encoding) = 0;
    // Owned by the response; valid until the response is sent.
    virtual fwOutput& getWriter() = 0;
    virtual fwOutput& getOutputStream() = 0;
    virtual void addHeader(const std::string& name, const std::string& value) = 0;
    // The HTTP status (200 unless set).
    virtual void setStatus(int status) = 0;
};

}  // namespace qorvel::fw
