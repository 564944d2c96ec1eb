#include "SettingsApi.h"

#include "AdminJournal.h"
#include "BaseItemsOptionUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SettingsTable.h"
#include "SysOptionUnit.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace {

using nlohmann::json;

const char* const Lock = "DoorlockOption";

// The lists of the options dialog, as it offers them.
const std::vector<std::string> PortNames = {"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
const std::vector<std::string> VerIDNames = {"P3版", "PA版", "P9版"};
const std::vector<std::string> CardTypeNames = {"57卡", "EM卡"};

// The keys the page edits: the options dialog's four, then Upkeeper's four.
const char* const EncoderKeys[] = {"PortName", "VerIDName", "CardTypeName", "AuthCode"};
const char* const RecordKeys[] = {"DelayMinutes", "DelayMinutes2", "UseNativeDoorlockDb",
                                  "SaveDoorlockRecord"};

std::mutex saveMutex;

std::string fileName() {
    return Option != nullptr ? Option->FileName : std::string();
}

// The file's bytes as they are on disk; "missing" marks a file that is not there.
std::string fileBytes(const std::string& name, bool& exists) {
    std::ifstream in(name, std::ios::binary);
    exists = static_cast<bool>(in);
    return exists ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// The entity tag of the file's bytes (FNV-1a, 64 bits): any change made by anyone changes it.
std::string entityTag(const std::string& name) {
    bool exists = false;
    const std::string bytes = fileBytes(name, exists);
    if (!exists) {
        return "\"none\"";
    }
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char text[32];
    std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash),
                  bytes.size());
    return text;
}

// The list item a selection-only list of the options dialog selects for a stored name: letter
// case aside; none (an empty box, saved as empty) when the name is not in the list.
std::string selected(const std::vector<std::string>& list, const std::string& stored) {
    for (const std::string& item : list) {
        if (equalsIgnoringCase(item, stored)) {
            return item;
        }
    }
    return {};
}

// The eight keys' values as the dialog and Upkeeper would open them from the file now (`asOpened`:
// the dialog's lists' selections), or as the file holds them.
std::map<std::string, std::string> fileValues(const std::string& name, bool asOpened = true) {
    TOption option(name);
    option.Load();
    TBaseItemsOption items(name);
    items.Load();
    return {{"PortName", asOpened ? selected(PortNames, option.PortName()) : option.PortName()},
            {"VerIDName", asOpened ? selected(VerIDNames, option.VerIDName()) : option.VerIDName()},
            {"CardTypeName", option.CardTypeName()},
            {"AuthCode", std::to_string(option.AuthCode())},
            {"DelayMinutes", std::to_string(items.DelayMinutes)},
            {"DelayMinutes2", std::to_string(items.DelayMinutes2)},
            {"UseNativeDoorlockDb", items.UseNativeDoorlockDb ? "1" : "0"},
            {"SaveDoorlockRecord", items.SaveDoorlockRecord ? "1" : "0"}};
}

// What the running server uses: the encoder options as the dialog left them, the others as read
// at start.
json inForce() {
    json values = json::object();
    if (Option != nullptr) {
        values["PortName"] = Option->PortName();
        values["VerIDName"] = Option->VerIDName();
        values["CardTypeName"] = Option->CardTypeName();
        values["AuthCode"] = std::to_string(Option->AuthCode());
    }
    if (SysOption != nullptr) {
        values["DelayMinutes"] = std::to_string(SysOption->DelayMinutes);
        values["DelayMinutes2"] = std::to_string(SysOption->DelayMinutes2);
        values["UseNativeDoorlockDb"] = SysOption->UseNativeDoorlockDb ? "1" : "0";
        values["SaveDoorlockRecord"] = SysOption->SaveDoorlockRecord ? "1" : "0";
    }
    return values;
}

bool editable(const SettingKey& key) {
    if (!equalsIgnoringCase(key.section, Lock)) {
        return false;
    }
    const auto same = [&](const char* name) { return equalsIgnoringCase(key.key, name); };
    return std::any_of(std::begin(EncoderKeys), std::end(EncoderKeys), same) ||
           std::any_of(std::begin(RecordKeys), std::end(RecordKeys), same);
}

// Every other key the server reads, as it reads it; the password only as set or not.
json readOnly(const IniFile& ini) {
    json keys = json::array();
    for (const SettingKey& key : settingKeys()) {
        if (editable(key)) {
            continue;
        }
        json entry = {{"section", key.section}, {"key", key.key}};
        if (key.kind == SettingKey::Kind::Password) {
            entry["set"] = ini.valueExists(key.section, key.key);
        } else {
            entry["value"] = readSetting(ini, key);
        }
        keys.push_back(entry);
    }
    return keys;
}

json state(const std::string& name) {
    const std::map<std::string, std::string> values = fileValues(name);
    json encoder = json::object();
    for (const char* key : EncoderKeys) {
        encoder[key] = values.at(key);
    }
    json records = json::object();
    for (const char* key : RecordKeys) {
        records[key] = values.at(key);
    }
    return {{"encoder", encoder},
            {"records", records},
            {"inForce", inForce()},
            {"choices",
             {{"PortName", PortNames}, {"VerIDName", VerIDNames}, {"CardTypeName", CardTypeNames}}},
            {"readOnly", readOnly(IniFile(name))},
            {"version", entityTag(name)}};
}

HttpResponse stateResponse(int status, const std::string& name) {
    HttpResponse response = jsonResponse(status, state(name));
    response.headers.emplace_back("ETag", entityTag(name));
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse badField(const std::string& field, const std::string& detail) {
    return problemResponse(400, detail, {{"field", field}, {"code", "request"}});
}

// A field's value as the page typed it: text, or a number or a switch sent as JSON.
bool textOf(const json& value, std::string& out) {
    if (value.is_string()) {
        out = value.get<std::string>();
    } else if (value.is_number_integer()) {
        out = value.dump();
    } else if (value.is_boolean()) {
        out = value.get<bool>() ? "1" : "0";
    } else {
        return false;
    }
    return true;
}

// Checks one key's new text as its dialog does; empty when accepted, with `stored` the value.
std::string check(const std::string& key, const std::string& text, std::string& stored) {
    if ((key == "PortName" || key == "VerIDName") && trim(text).empty()) {
        // Nothing selected, as the dialog opens a stored name that is not in its list.
        stored.clear();
        return {};
    }
    if (key == "PortName") {
        // The dialog's list is selection only; letter case aside, as it selects a stored name.
        for (const std::string& name : PortNames) {
            if (equalsIgnoringCase(name, trim(text))) {
                stored = name;
                return {};
            }
        }
        return "'" + text + "' is not one of USB, COM1, COM2, COM3, COM4, COM5, COM6";
    }
    if (key == "CardTypeName") {
        // From the list or typed: any text the file can keep, as typed.
        static const SettingKey typed{Lock, "CardTypeName", SettingKey::Kind::Text, "", 0, 0, {}};
        return checkSetting(typed, text, stored);
    }
    const SettingKey* setting = findSettingKey(std::string(Lock) + "." + key);
    return setting != nullptr ? checkSetting(*setting, text, stored) : "unknown key " + key;
}

} // namespace

HttpResponse SettingsApi::Get() {
    return stateResponse(200, fileName());
}

HttpResponse SettingsApi::Put(const HttpRequest& request, const HttpCaller& caller) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return problemResponse(400, "请求内容不是JSON对象", {{"code", "request"}});
    }
    std::map<std::string, std::string> wanted;
    for (const auto& item : body.items()) {
        // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
        const std::string& key = item.key();
        const json& value = item.value();
        const auto same = [&](const char* name) { return key == name; };
        if (!std::any_of(std::begin(EncoderKeys), std::end(EncoderKeys), same) &&
            !std::any_of(std::begin(RecordKeys), std::end(RecordKeys), same)) {
            return badField(key, "不能在此更改的设置：" + key);
        }
        std::string text;
        if (!textOf(value, text)) {
            return badField(key, "设置" + key + "的值应为文本");
        }
        std::string stored;
        if (const std::string problem = check(key, text, stored); !problem.empty()) {
            return badField(key, problem);
        }
        wanted[key] = stored;
    }
    const std::string ifMatch = trim(request.header("If-Match"));
    if (ifMatch.empty()) {
        return problemResponse(428, "保存设置需要 If-Match：先读取设置，再带上它的 ETag 保存",
                               {{"code", "precondition"}});
    }
    if (auto refusal = AdminJournal::RefuseWhileDown()) {
        return *refusal;
    }

    const std::string name = fileName();
    std::lock_guard lock(saveMutex);
    if (ifMatch != entityTag(name)) {
        HttpResponse response = stateResponse(412, name);
        json problem = json::parse(response.body);
        response = problemResponse(412,
                                   "Option.ini 在您读取之后已被更改（另一位管理员、Upkeeper 或 "
                                   "doorlock-settings）；未保存。下面是文件中现在的值。",
                                   {{"code", "changed"}, {"current", problem}});
        response.headers.emplace_back("ETag", entityTag(name));
        return response;
    }
    const std::map<std::string, std::string> before = fileValues(name);
    const std::map<std::string, std::string> stored = fileValues(name, false);
    std::vector<std::string> changed;
    for (const auto& [key, value] : wanted) {
        if (before.at(key) != value) {
            changed.push_back(key);
        }
    }
    const auto anyOf = [&](const auto& keys) {
        return std::any_of(std::begin(keys), std::end(keys), [&](const char* key) {
            return std::find(changed.begin(), changed.end(), key) != changed.end();
        });
    };
    const auto value = [&](const char* key) {
        const auto found = wanted.find(key);
        return found != wanted.end() ? found->second : before.at(key);
    };
    try {
        if (anyOf(EncoderKeys) && Option != nullptr) {
            // As the options dialog's OK: the four fields in memory at once (the next card
            // operation uses them), then the four keys saved.
            Option->SetPortName(value("PortName"));
            Option->SetVerIDName(value("VerIDName"));
            Option->SetCardTypeName(value("CardTypeName"));
            Option->SetAuthCode(static_cast<int32_t>(std::stol(value("AuthCode"))));
            Option->Save();
        }
        if (anyOf(RecordKeys)) {
            // As Upkeeper's OK: its object as loaded from the file, the four keys saved.
            TBaseItemsOption items(name);
            items.Load();
            items.DelayMinutes = static_cast<int32_t>(std::stol(value("DelayMinutes")));
            items.DelayMinutes2 = static_cast<int32_t>(std::stol(value("DelayMinutes2")));
            items.UseNativeDoorlockDb = value("UseNativeDoorlockDb") == "1";
            items.SaveDoorlockRecord = value("SaveDoorlockRecord") == "1";
            items.Save();
        }
    } catch (const IniWriteError& error) {
        WriteLog(std::string("控制台设置未能保存：") + error.what());
        return problemResponse(500, error.what(), {{"code", "write"}});
    }
    // The journal tells every key whose stored text changed (a stored "com3" saved as "COM3" too).
    const std::map<std::string, std::string> after = fileValues(name, false);
    std::string logged;
    for (const auto& [key, text] : after) {
        if (stored.at(key) == text) {
            continue;
        }
        AdminJournal::Record(caller, "settings", std::string(Lock) + "." + key,
                             stored.at(key) + " → " + text);
        logged += (logged.empty() ? "" : "，") + key + "=" + text;
    }
    if (!logged.empty()) {
        WriteLog("控制台更改设置：" + logged + "（" + caller.name + "）");
    }
    HttpResponse response = stateResponse(200, name);
    return response;
}
