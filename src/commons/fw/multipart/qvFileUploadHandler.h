// File upload: a page handling a multipart/form-data submission copies every uploaded file
// into memory and every plain field into a parameter part, through the container's multipart
// reader. Nothing is written to disk; a file name sent by the client is only data, never a
// path. The page must run on the container's thread (gCallFromRealThread).
//
// Threads: the posting request's thread; the holders belong to the caller.
#pragma once

#include "commons/ByRefString.h"
#include "commons/fw/fwBrowserLink.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvel::fw::multipart {

struct qvFileUploadFilePart {
    std::string gFormElementName;
    std::optional<std::string> gFileName;
    std::string gFilePathAndName;
    std::vector<uint8_t> gFileContent;
    std::string gFileContentType;

    [[nodiscard]] std::string debugDump() const;
};

struct qvFileUploadParamPart {
    std::string gFormElementName;
    std::vector<uint8_t> gValue;
};

// An ordered list of parts; get and remove with an index out of range throw std::out_of_range.
template <class Part>
class qvFileUploadPartHolder {
public:
    void add(Part part) { gList.push_back(std::move(part)); }
    void clear() { gList.clear(); }
    [[nodiscard]] const Part& get(int32_t index) const { return gList.at(checked(index)); }
    void remove(int32_t index) { gList.erase(gList.begin() + checked(index)); }
    [[nodiscard]] int32_t size() const { return static_cast<int32_t>(gList.size()); }

private:
    size_t checked(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= gList.size())
            throw std::out_of_range("Index " + std::to_string(index) +
                                    " out of bounds for length " + std::to_string(gList.size()));
        return static_cast<size_t>(index);
    }
    std::vector<Part> gList;
};

using qvFileUploadFilePartHolder = qvFileUploadPartHolder<qvFileUploadFilePart>;
using qvFileUploadParamPartHolder = qvFileUploadPartHolder<qvFileUploadParamPart>;

// Compared by identity.
class qvFileUploadResultType {
public:
    static const qvFileUploadResultType CommunicationErrorOrTooLarge;
    static const qvFileUploadResultType FilesNotSpecified;
    static const qvFileUploadResultType Ok_FilesPresent;
    [[nodiscard]] const char* toString() const { return gName; }
    qvFileUploadResultType(const qvFileUploadResultType&) = delete;
    qvFileUploadResultType& operator=(const qvFileUploadResultType&) = delete;

private:
    constexpr explicit qvFileUploadResultType(const char* name) : gName(name) {}
    const char* gName;
};

// An input/output failure of the upload (body too large, malformed or broken off).
class qvUploadIOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The multipart parser over the container's request: the whole body is read when it is built
// (throws qvUploadIOException when the body is over maxSize, malformed or broken off).
class MultipartParser {
public:
    MultipartParser(ContainerRequest* request, int32_t maxSize);
    // The next part, or null after the last.
    [[nodiscard]] const ContainerMultipartPart* readNextPart();

private:
    std::vector<ContainerMultipartPart> gParts;
    size_t gNext = 0;
};

class qvFileUploadHandler {
public:
    // paramHolder may be null (plain fields are then skipped). Throws std::logic_error on a
    // detached link (a page on a runner thread).
    [[nodiscard]] static const qvFileUploadResultType& handleUploadOnExit(
        fwBrowserLink& link, int32_t maxSize, qvFileUploadFilePartHolder& fileHolder,
        qvFileUploadParamPartHolder* paramHolder, commons::ByRefString& errorText);
};

}  // namespace qorvel::fw::multipart
