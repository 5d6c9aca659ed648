#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class TField;
class TForm2;

namespace storetest {

// Runs the event loop (the courier's reports and the pages read ahead come through it) until
// `done`, `milliseconds` at most; whether it came.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 30000);

// The operator at a desk's data module on a register on the server, as the window drives it:
// bags added, changed and deleted by their numbers, and the view as the grid shows it. The desk
// is asked for at each step, so that a test may make it anew (a restart).
class TDeskOperator {
public:
    explicit TDeskOperator(std::function<TForm2&()> desk) : FDesk(std::move(desk)) {}

    // Adds a bag (its number and name; package 1, symbol 2) and saves it.
    void Add(const QString& number, const QString& name);
    // Every row read: the pages read ahead have come.
    void ReadAll();
    // The row of the bag numbered `number` (and named `name`, when given), or -1.
    int Row(const QString& number, const QString& name = QString());
    // Sets `field` of bag `number` (named `name`, when given) to `value` and saves it.
    void Change(const QString& number, TField* field, const QString& value,
                const QString& name = QString());
    void Rename(const QString& number, const QString& name);
    void Remove(const QString& number);
    // The bags as the view shows them: number and name, with " *" for one waiting and " !" for
    // one refused.
    QStringList Shown();

private:
    std::function<TForm2&()> FDesk;
};

}  // namespace storetest
