#include "QXSFTPJson.h"

#include <memory>

namespace qxsftp {

std::string JsonCompact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

std::string SessionEventJson(int errCode, const QXString& message) {
    Json::Value doc(Json::objectValue);
    doc["errcode"] = QXFormat(L"%d", errCode).ToStdUTF8();
    doc["errmsg"] = message.ToStdUTF8();
    return JsonCompact(doc);
}

bool ParseEventCodes(const std::string& json, int& status, int& command) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &doc, &errors) || !doc.isObject())
        return false;
    status = doc.get("status", 0).asInt();
    command = doc.get("cmd", 0).asInt();
    return true;
}

} // namespace qxsftp
