// The base of the page suites: each case gets a fresh session (folder,
// answerer) and a fully built page container, and reaches the case's files
// by name.
#pragma once

#include <memory>

#include <QObject>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"

class PageTestCase : public QObject {
protected:
    std::unique_ptr<GuiTestSession> session;
    std::unique_ptr<CentralWidget> page;

    void startCase()
    {
        session = std::make_unique<GuiTestSession>();
        page = std::make_unique<CentralWidget>(1, nullptr);
    }
    void endCase()
    {
        page.reset();
        session.reset();
    }

    QString path(const QString& name) const { return session->path(name); }
    void write(const QString& name, const QByteArray& bytes) const { QVERIFY(session->write(name, bytes)); }
    QByteArray read(const QString& name) const { return session->read(name); }
    QStringList boxes() const { return session->boxes(); }
    // The boxes shown so far against `expected`, where "*" stands for any
    // one box (a loader's report, whose wording is the loader's own).
    void compareBoxes(const QStringList& expected) const
    {
        const QStringList actual = boxes();
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            if (expected[i] != QLatin1String("*"))
                QCOMPARE(actual[i], expected[i]);
        }
    }
};
