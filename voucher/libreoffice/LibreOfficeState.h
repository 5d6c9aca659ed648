#pragma once

// What a launcher shares with the applications it makes and with the read-back of its office
// (LibreOfficeReadBack): the connection to the office, its process and watchdog, the last
// document opened, the hooks and the layouts read from the templates. Inside the backend only:
// it needs the C++ headers of the office API, which the backend's targets alone are given.

#include <QDir>
#include <QString>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <functional>
#include <map>
#include <rtl/ustring.hxx>
#include <type_traits>
#include <utility>

#include "voucher/libreoffice/OfficeProcess.h"

namespace css = ::com::sun::star;

namespace libreoffice {

inline rtl::OUString ToOUString(const QString& s) {
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

inline QString FromOUString(const rtl::OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

// A call the office refused, as the operator's message: `what`, then the office's own words.
[[noreturn]] void Refuse(const QString& what, const css::uno::Exception& e);

}  // namespace libreoffice

struct TLibreOfficeState {
    css::uno::Reference<css::uno::XComponentContext> LocalContext;
    css::uno::Reference<css::uno::XComponentContext> Context;
    css::uno::Reference<css::frame::XDesktop2> Desktop;
    css::uno::Reference<css::lang::XComponent> LastDocument;
    TOfficeProcess Process;
    TOfficeWatchdog Watchdog;
    QString ProgramFolder;
    QString PluginFolder;
    std::function<void(const char* call)> BeforeCall;
    std::function<void(int round)> WhileStarting;

    // How a cell of a template lays out its text: read from the office once for each template
    // (its path, size and time of change) and cell, so that an export asks the office nothing
    // more for the cells whose texts fit.
    struct TCellLayout {
        bool Wrapped = false;
        sal_Int32 Width = 0, Height = 0;  // of its merged area, 1/100 mm
        float Size = 0;                   // points
    };
    std::map<QString, std::map<std::pair<int, QString>, TCellLayout>> Layouts;

    css::uno::Reference<css::container::XIndexAccess> Sheets(
        const css::uno::Reference<css::lang::XComponent>& doc) const {
        css::uno::Reference<css::sheet::XSpreadsheetDocument> spreadsheet(
            doc, css::uno::UNO_QUERY_THROW);
        return css::uno::Reference<css::container::XIndexAccess>(spreadsheet->getSheets(),
                                                                 css::uno::UNO_QUERY_THROW);
    }

    // The office is gone, or is to be: what is left of it is ended, and the next export
    // starts a new one.
    void Forget() {
        Process.Kill();
        LastDocument.clear();
        Desktop.clear();
        Context.clear();
    }

    // The display-less office (libreoffice-calc-nogui) has no window plug-ins; asked to show a
    // window, it aborts.
    bool DisplayLess() const {
        const QString folder = PluginFolder.isEmpty() ? ProgramFolder : PluginFolder;
        return QDir(folder).entryList({QStringLiteral("libvclplug_*")}, QDir::Files).isEmpty();
    }

    // One call to the office, named `call` and failing as `what` ("Ячейка AQ6 не заполнена").
    // It is bounded in time: an office that does not answer within CallSeconds is ended. Every
    // failure of the office comes out as the operator's message; an office that ended or was
    // ended is forgotten, so that the next export starts a new one.
    template <typename Work>
    auto Call(const char* call, const QString& what, Work&& work) -> decltype(work()) {
        if (BeforeCall) BeforeCall(call);
        Watchdog.Arm(CallSeconds, [this] { Process.Kill(); });
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                Watchdog.Disarm();
            } else {
                auto result = work();
                Watchdog.Disarm();
                return result;
            }
        } catch (const css::lang::DisposedException& e) {
            const bool timedOut = Watchdog.Disarm();
            Failed(call, what, e, timedOut, true);
        } catch (const css::uno::Exception& e) {
            const bool timedOut = Watchdog.Disarm();
            Failed(call, what, e, timedOut, false);
        } catch (...) {
            Watchdog.Disarm();
            throw;
        }
    }

    // `disposed`: the connection to the office is gone (a disposed bridge).
    [[noreturn]] void Failed(const char* call, const QString& what, const css::uno::Exception& e,
                             bool timedOut, bool disposed);

    void Start();

    // Far above what an office takes: measured on a 15-core machine loaded to a load average of
    // 41 with twelve offices at once, a start (a new profile) took at most 3.2 s and a call at
    // most 0.6 s (opening the template), and an office that handed the work over to one already
    // open was seen gone at most 0.15 s before that one answered (kGoneMilliseconds: 3 s).
    int StartSeconds = 60;
    int CallSeconds = 60;
    // The office connected to is the process started (not one it handed the work over to).
    bool Owned = false;
    static constexpr qint64 kGoneMilliseconds = 3000;
};

namespace libreoffice {

// The height (1/100 mm) that `text` takes wrapped to `width`, in the font, size and indents of
// the cell `from` (or at `charHeight` points), laid out by the office in a hidden scratch
// workbook: the office has no call that measures a cell's text in place.
sal_Int32 LaidOutHeight(const TLibreOfficeState& state,
                        const css::uno::Reference<css::beans::XPropertySet>& from, sal_Int32 width,
                        const rtl::OUString& text, float charHeight = 0);

}  // namespace libreoffice
