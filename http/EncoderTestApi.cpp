/*
 * Turns the test dialog's port and beep buttons into one driver call on an encoder and a JSON
 * report. Port checks the body and picks open or close, Beep goes straight through; both end in
 * run, which sends the command to a station through its driver or calls the local Doorlock
 * directly, writes one log line with the outcome and caller, and answers 200 with ok, portOpen and
 * model. Only station failures become error statuses; a local failure is reported as ok false.
 */
#include "EncoderTestApi.h"

#include "BaseDoorlockUnit.h"
#include "LogFileUnit.h"
#include "RemoteDoorlockUnit.h"
#include "platform/EncoderLibraryNote.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Command = TRemoteDoorlock::TestCommand;

const char* commandName(Command command) {
    switch (command) {
    case Command::OpenPort:
        return "open";
    case Command::ClosePort:
        return "close";
    case Command::Beep:
        return "beep";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

const char* logName(Command command) {
    switch (command) {
    case Command::OpenPort:
        return "打开串口";
    case Command::ClosePort:
        return "关闭串口";
    case Command::Beep:
        return "Beep";
    }
    return "";
}

std::string localModel() {
    // A simulated encoder makes cards that open no door: the page says so beside its name.
    return simulatedEncoderNote().empty() ? "QJ R7" : "QJ R7（模拟）";
}

HttpResponse run(const EncoderDirectory::Encoder& encoder, Command command,
                 const HttpCaller& caller) {
    bool ok = false;
    // Stays JSON null when the state is unknown: a station giving a negative value, or an entry
    // with no driver at all.
    json portOpen = nullptr;
    std::string model;
    if (encoder.Remote != nullptr) {
        // Any value below zero leaves portOpen null; 1 gives true, any other non-negative value
        // false.
        int open = -1;
        ok = encoder.Remote->StationCommand(command, open, model);
        // The failure decides the answer before ok does: a failed command with Failure::None still
        // reaches the 200 below with ok false.
        switch (encoder.Remote->LastFailure()) {
        case TRemoteDoorlock::Failure::None:
            break;
        case TRemoteDoorlock::Failure::Unreachable:
        case TRemoteDoorlock::Failure::Lost:
            return problemResponse(503, "发卡器" + encoder.Name + "无法连接",
                                   {{"code", "unreachable"}});
        case TRemoteDoorlock::Failure::Refused:
            // A station of an earlier build knows only the card operations.
            return problemResponse(501, "发卡器" + encoder.Name + "的工作站不支持此命令",
                                   {{"code", "unsupported"}});
        }
        if (open >= 0) {
            portOpen = open == 1;
        }
    } else if (encoder.Doorlock != nullptr) {
        if (command == Command::OpenPort) {
            ok = encoder.Doorlock->OpenPort();
        } else if (command == Command::ClosePort) {
            ok = encoder.Doorlock->ClosePort();
        } else {
            // Beep returns nothing, so the local beep is always reported as ok.
            encoder.Doorlock->Beep();
            ok = true;
        }
        portOpen = encoder.Doorlock->Reachable();
        model = localModel();
    }
    WriteLog(std::string("控制台测试：") + encoder.Name + " " + logName(command) +
             (ok ? " 成功" : " 失败") + "（" + caller.name + "）");
    return jsonResponse(200, {{"encoder", encoder.Name},
                              {"command", commandName(command)},
                              {"ok", ok},
                              {"portOpen", portOpen},
                              {"model", model.empty() ? json(nullptr) : json(model)}});
}

} // namespace

HttpResponse EncoderTestApi::Port(const EncoderDirectory::Encoder& encoder, const std::string& body,
                                  const HttpCaller& caller) {
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("open") || !request["open"].is_boolean()) {
        return problemResponse(400, "请求应为 {\"open\": true} 或 {\"open\": false}",
                               {{"field", "open"}, {"code", "request"}});
    }
    return run(encoder, request["open"].get<bool>() ? Command::OpenPort : Command::ClosePort,
               caller);
}

HttpResponse EncoderTestApi::Beep(const EncoderDirectory::Encoder& encoder,
                                  const HttpCaller& caller) {
    return run(encoder, Command::Beep, caller);
}
