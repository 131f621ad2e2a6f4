/*
 * Turns a multipart/form-data request into lists of files and plain fields held in memory.
 * handleUploadOnExit builds a MultipartParser, which reads the whole body at once, then walks its
 * parts and sorts them into the caller's holders. A failed read ends the call before either holder
 * is touched.
 */
#include "commons/fw/multipart/qvFileUploadHandler.h"

#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::fw::multipart {

namespace qc = commons::qorvelComn;

// The constructor is private and copying is deleted, so code outside the class can't make further
// instances, and comparing addresses is enough to tell the results apart.
const qvFileUploadResultType qvFileUploadResultType::CommunicationErrorOrTooLarge(
    "CommunicationErrorOrTooLarge");
const qvFileUploadResultType qvFileUploadResultType::FilesNotSpecified("FilesNotSpecified");
const qvFileUploadResultType qvFileUploadResultType::Ok_FilesPresent("Ok_FilesPresent");

std::string qvFileUploadFilePart::debugDump() const {
    std::string out = "Entry with textcontent \ngFileName:" + gFileName.value_or("") +
                      "\ngFilePathAndName:" + gFilePathAndName +
                      "\ngFileContentType:" + gFileContentType;
    if (!gFileContent.empty())
        out += "\ngFileContent length:" + std::to_string(gFileContent.size());
    return out + "\n";
}

MultipartParser::MultipartParser(ContainerRequest* request, int32_t maxSize) {
    auto reader = request->getMultipartReader();
    if (!reader)
        throw qvUploadIOException("Posted content type isn't multipart/form-data");
    std::string error;
    // A negative maxSize becomes a limit of 0; cast directly it would turn into a huge one.
    if (!reader->readAll(maxSize < 0 ? 0 : static_cast<size_t>(maxSize), gParts, error))
        throw qvUploadIOException(error);
}

const ContainerMultipartPart* MultipartParser::readNextPart() {
    // The pointer refers into gParts, so it is good only as long as the parser lives.
    return gNext < gParts.size() ? &gParts[gNext++] : nullptr;
}

const qvFileUploadResultType& qvFileUploadHandler::handleUploadOnExit(
    fwBrowserLink& link, int32_t maxSize, qvFileUploadFilePartHolder& fileHolder,
    qvFileUploadParamPartHolder* paramHolder, commons::ByRefString& errorText) {
    ContainerRequest* request = link.getRealHttpRequest();
    if (!request)
        throw std::logic_error(
            "Unable to get http request in qvFileUploadHandler: Calling page requires "
            "gCallFromRealThread to be set true.");
    std::optional<MultipartParser> parser;
    try {
        parser.emplace(request, maxSize);
    } catch (const qvUploadIOException& e) {
        // The detailed reason goes to the debug log only; the page gets one fixed text for every
        // read failure.
        qc::deb("Upload exception:" + qc::escapeForLog(e.what()));
        errorText.value =
            "The uploaded file was either larger than the limit, or the upload was interrupted.";
        return qvFileUploadResultType::CommunicationErrorOrTooLarge;
    }
    errorText.value = "No files or parts were specified";
    while (const ContainerMultipartPart* part = parser->readNextPart()) {
        if (!part->isFile) {
            if (paramHolder)
                paramHolder->add(
                    {part->name, std::vector<uint8_t>(part->data.begin(), part->data.end())});
            continue;
        }
        // A file part without content is skipped, so a form sent with just such parts adds no
        // file, and a file of zero bytes isn't reported either.
        if (part->data.empty())
            continue;
        qvFileUploadFilePart file;
        file.gFormElementName = part->name;
        file.gFileName = part->fileName;
        // The name as the client sent it: data for the page, never a path on this machine.
        file.gFilePathAndName = part->fileName.value_or("");
        file.gFileContentType = part->contentType.value_or("");
        file.gFileContent.assign(part->data.begin(), part->data.end());
        fileHolder.add(std::move(file));
    }
    // The holder isn't cleared here, so files it held before the call count too.
    if (fileHolder.size() < 1) {
        errorText.value = "No files were specified";
        return qvFileUploadResultType::FilesNotSpecified;
    }
    return qvFileUploadResultType::Ok_FilesPresent;
}

}  // namespace qorvel::fw::multipart
