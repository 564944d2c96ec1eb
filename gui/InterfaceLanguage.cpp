/*
 * Installs one translator per instance, chosen by the Language setting, and removes it when the
 * instance is destroyed. A shared count of live English translators tells windows whether English
 * is shown.
 */
#include "InterfaceLanguage.h"

#include "DialogButtonStyle.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstdio>

// Goes up and down only together with the install and removal of an English translator, so it
// counts the live instances whose English texts are installed.
int InterfaceLanguage::s_englishInstalled = 0;

InterfaceLanguage::InterfaceLanguage(const std::string& setting, const QString& program)
    : m_english(isEnglish(setting)) {
    DialogButtonStyle::install();
    if (m_english) {
        // Qt's own texts are English already.
        m_programTextsInstalled =
            m_programTexts.load(program + QStringLiteral("_en"), QStringLiteral(":/i18n")) &&
            QCoreApplication::installTranslator(&m_programTexts);
        if (m_programTextsInstalled) {
            ++s_englishInstalled;
        } else {
            std::fprintf(stderr, "The English texts of %s cannot be loaded.\n",
                         qPrintable(program));
        }
        return;
    }
    // Chinese path only: a failed load or install leaves the flag false, so the destructor removes
    // nothing.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    m_qtTextsInstalled = m_qtTexts.load(QStringLiteral("qtbase_zh_CN"), folder) &&
                         QCoreApplication::installTranslator(&m_qtTexts);
    if (!m_qtTextsInstalled) {
        std::fprintf(stderr, "Qt's Chinese texts cannot be loaded from %s.\n", qPrintable(folder));
    }
}

InterfaceLanguage::~InterfaceLanguage() {
    if (m_programTextsInstalled) {
        QCoreApplication::removeTranslator(&m_programTexts);
        --s_englishInstalled;
    }
    if (m_qtTextsInstalled) {
        QCoreApplication::removeTranslator(&m_qtTexts);
    }
}

bool InterfaceLanguage::englishShown() {
    return s_englishInstalled > 0;
}

// Example: " EN " trims to "EN", which matches without regard to case; "en_US" does not match.
bool InterfaceLanguage::isEnglish(const std::string& setting) {
    return QString::fromStdString(setting).trimmed().compare(QLatin1String("en"),
                                                             Qt::CaseInsensitive) == 0;
}

std::string InterfaceLanguage::readSetting(const std::string& iniFileName) {
    return IniFile(iniFileName).readString("SysOption", "Language", "zh_CN");
}
