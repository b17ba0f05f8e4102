#include "Platform/Language/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <memory>
#include <string>

#include "Platform/Os/Trace.h"
#include "Platform/Os/Translate.h"

namespace {

std::unique_ptr<QTranslator> g_program;  // ours, embedded under :/i18n
std::unique_ptr<QTranslator> g_qt;       // Qt's own (qtbase_*.qm), from Qt's translations folder
std::string g_found;                     // what the last lookup returned, kept for the caller

const char* Lookup(const char* context, const char* source, const char* disambiguation, int n) {
    if (!g_program) {
        return nullptr;
    }
    const QString text = g_program->translate(context, source, disambiguation, n);
    if (text.isEmpty()) {
        return nullptr;
    }
    g_found = text.toStdString();
    return g_found.c_str();
}

void InstallInApplication() {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // Qt sets the C library's locale from the environment as it starts. Numbers and system error
    // texts stay as in C: trace lines are the same in every language, and q5cli, which has no Qt
    // application, says them the same way.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_MESSAGES, "C");
    for (const auto* translator : {g_qt.get(), g_program.get()}) {
        if (translator != nullptr) {
            QCoreApplication::installTranslator(const_cast<QTranslator*>(translator));
        }
    }
}

}  // namespace

// A Qt application made after LoadLanguage picks the catalogues up as it starts.
Q_COREAPP_STARTUP_FUNCTION(InstallInApplication)

namespace os {

bool LoadLanguage() {
    UnloadLanguage();
    const QLocale locale = QLocale::system();
    auto program = std::make_unique<QTranslator>();
    if (program->load(locale, "q5updater", "_", ":/i18n")) {
        g_program = std::move(program);
        SetTranslateHook(Lookup);
    }
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        g_qt = std::move(qt);
    }
    Trace("LoadLanguage: %s: program catalogue %s, Qt catalogue %s\n",
          locale.name().toUtf8().constData(), g_program ? "loaded" : "none",
          g_qt ? "loaded" : "none");
    InstallInApplication();
    return g_program != nullptr;
}

void UnloadLanguage() {
    SetTranslateHook(nullptr);
    if (QCoreApplication::instance() != nullptr) {
        for (auto* translator : {g_qt.get(), g_program.get()}) {
            if (translator != nullptr) {
                QCoreApplication::removeTranslator(translator);
            }
        }
    }
    g_program.reset();
    g_qt.reset();
}

}  // namespace os
