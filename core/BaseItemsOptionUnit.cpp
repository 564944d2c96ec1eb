/*
 * Reads and writes the four DoorlockOption keys through IniFile on the file named by FileName.
 * Load replaces every field from the file, and Save writes every field back in the same order.
 */
#include "BaseItemsOptionUnit.h"

#include "platform/IniFile.h"

#include <utility>

namespace {
// Shared by Load and Save, so both touch the same section.
const std::string Section = "DoorlockOption";
} // namespace

std::unique_ptr<TBaseItemsOption> BaseItemsOption;

TBaseItemsOption::TBaseItemsOption(std::string fileName) : FileName(std::move(fileName)) {}

void TBaseItemsOption::Load() {
    const IniFile ini(FileName);
    // The defaults match the fields' initial values, so loading a missing file leaves the fields
    // as constructed.
    DelayMinutes = ini.readInteger(Section, "DelayMinutes", 0);
    DelayMinutes2 = ini.readInteger(Section, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.readBool(Section, "UseNativeDoorlockDb", true);
    SaveDoorlockRecord = ini.readBool(Section, "SaveDoorlockRecord", false);
}

void TBaseItemsOption::Save() const {
    IniFile ini(FileName);
    ini.writeInteger(Section, "DelayMinutes", DelayMinutes);
    ini.writeInteger(Section, "DelayMinutes2", DelayMinutes2);
    ini.writeBool(Section, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.writeBool(Section, "SaveDoorlockRecord", SaveDoorlockRecord);
}
