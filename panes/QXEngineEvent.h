#pragma once
// QXEngineEvent: one engine event as the session window reads it, parsed once where
// it enters the window: the codes, the work item's ID, and the error pair of a
// failure. The document stays available for the few readers that need more of it
// (listings, transfer progress). UI thread only (built there from a copied event).

#include "QXString.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>

struct QXEngineEvent {
    uint8_t status = 0;
    uint8_t command = 0;
    uint8_t workEvent = 0;
    std::string json;
    bool parsed = false;   // the JSON is an object
    QXString itemID;       // "" for events that are not a work item's
    bool hasError = false; // "errcode" and "errmsg" are both there
    QXString code;
    QXString message;
    bool isDir = false; // path test: the path is a folder
    std::shared_ptr<rapidjson::Document> doc;

    static QXEngineEvent Parse(uint8_t status, uint8_t command, uint8_t workEvent,
                               const std::string& json) {
        QXEngineEvent e;
        e.status = status;
        e.command = command;
        e.workEvent = workEvent;
        e.json = json;
        e.doc = std::make_shared<rapidjson::Document>();
        e.parsed = !e.doc->Parse(json.c_str()).HasParseError() && e.doc->IsObject();
        if (!e.parsed)
            return e;
        const rapidjson::Document& d = *e.doc;
        e.itemID = Text(d, "itemid");
        e.hasError = d.HasMember("errcode") && d["errcode"].IsString() && d.HasMember("errmsg") &&
                     d["errmsg"].IsString();
        e.code = Text(d, "errcode");
        e.message = Text(d, "errmsg");
        e.isDir = d.HasMember("isdir") && d["isdir"].IsInt() && d["isdir"].GetInt() == 1;
        return e;
    }

private:
    static QXString Text(const rapidjson::Value& v, const char* key) {
        if (!v.HasMember(key) || !v[key].IsString())
            return QXString(L"");
        return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
    }
};
