#pragma once
// Thread-safety: the GUI thread only; construct it after the QApplication and before the first
// window.

#include <QString>
#include <QTranslator>

#include <string>

// The language of a program's windows, chosen by "[SysOption] Language" in Option.ini. The
// interface is written in Chinese; "en" shows it in English, any other value (the default
// "zh_CN" included) in Chinese. Whatever the language, what goes to the PMS, the log, Option.ini
// and Client.mdb keeps its Chinese text: only what the windows show is translated.
class InterfaceLanguage {
public:
    // Chinese: installs Qt's own Chinese texts (qtbase_zh_CN from Qt's translations folder), so
    // that standard buttons read 确定, 取消, 是, 否. English: installs the program's English
    // translation, embedded as ":/i18n/<program>_en.qm". Either way dialog buttons lose their
    // icons. A translation that cannot be loaded is reported on standard error and the program
    // runs on with the texts it has.
    InterfaceLanguage(const std::string& setting, const QString& program);
    // Removes the translations again; the windows made afterwards show the source texts.
    ~InterfaceLanguage();

    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

    bool english() const { return m_english; }

    // Whether a program's English texts are installed now (by any live InterfaceLanguage): the
    // windows made meanwhile show English.
    static bool englishShown();

    // Whether a setting's value asks for English: "en", letter case and blanks aside.
    static bool isEnglish(const std::string& setting);
    // "[SysOption] Language" of an Option.ini; "zh_CN" when the file or the key is missing.
    static std::string readSetting(const std::string& iniFileName);

private:
    static int s_englishInstalled;
    bool m_english = false;
    QTranslator m_qtTexts;
    QTranslator m_programTexts;
    bool m_qtTextsInstalled = false;
    bool m_programTextsInstalled = false;
};
