// The one way the program's rules, event filters that hold for every widget
// of the application (those built later included), are put on it: once per
// process, owned by the application, so that a second container or window
// finds the rule in place and filters no event twice.
#pragma once

#include <QCoreApplication>
#include <QString>

// Installs the rule that `make(application)` builds, unless a rule of that
// class is already a child of the running application; without an
// application it does nothing.
template <class Rule, class Make>
void installOnApplication(Make make)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<Rule*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(make(application));
}
