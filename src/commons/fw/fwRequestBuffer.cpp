#include "commons/fw/fwRequestBuffer.h"

namespace qorvel::fw {

fwRequestBuffer::fwRequestBuffer(ContainerRequest* request) {
    auto names = request->getParameterNames();
    if (!names)
        return;
    gList.reserve(names->size());
    for (const std::string& name : *names) {
        fwRequestBufferItem item;
        item.gName = name;
        item.gValues = request->getParameterValues(name);
        addItem(std::move(item));
    }
}

void fwRequestBuffer::addItem(fwRequestBufferItem item) {
    gFirstIndex.emplace(item.gName, gList.size());
    gList.push_back(std::move(item));
}

const fwRequestBufferItem* fwRequestBuffer::find(const std::string& name) const {
    auto it = gFirstIndex.find(name);
    return it == gFirstIndex.end() ? nullptr : &gList[it->second];
}

std::optional<std::string> fwRequestBuffer::getParameter(const std::string& name) const {
    const fwRequestBufferItem* item = find(name);
    if (!item || !item->gValues || item->gValues->empty())
        return std::nullopt;
    return item->gValues->front();
}

const std::vector<std::string>* fwRequestBuffer::getParameterValues(const std::string& name) const {
    const fwRequestBufferItem* item = find(name);
    return item && item->gValues ? &*item->gValues : nullptr;
}

fwRequestBufferParamNamesEnumImpl fwRequestBuffer::getParameterNames() const {
    return fwRequestBufferParamNamesEnumImpl(gList);
}

}  // namespace qorvel::fw
