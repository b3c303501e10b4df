// The base of the page suites: each case gets a fresh session (folder,
// answerer) and a fully built page container, and reaches the case's files
// by name. `page` is the container's page of type `Page`, driven through
// its widgets; the container's slots and connections reach it as in the
// program, and other pages are at hand through the container.
#pragma once

#include <memory>

#include <QObject>
#include <QProcess>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"

template <typename Page>
class PageTestCase : public QObject {
protected:
    std::unique_ptr<GuiTestSession> session;
    std::unique_ptr<CentralWidget> container;
    Page* page = nullptr;

    void startCase()
    {
        session = std::make_unique<GuiTestSession>();
        container = std::make_unique<CentralWidget>(1, nullptr);
        page = container->findChild<Page*>();
        QVERIFY2(page, "the container built no page of this type");
    }
    void endCase()
    {
        page = nullptr;
        container.reset();
        session.reset();
    }

#ifdef QUILLON_CLI_PATH
    // Runs the command-line program in the case's folder, two minutes at
    // most; the case fails unless the program ends with status 0.
    void runCommandLine(const QStringList& arguments) const
    {
        QProcess cli;
        cli.setWorkingDirectory(session->folder());
        cli.start(QStringLiteral(QUILLON_CLI_PATH), arguments);
        QVERIFY2(cli.waitForFinished(120000), "the command-line program did not end");
        QCOMPARE(cli.exitCode(), 0);
    }
#endif

    QString path(const QString& name) const { return session->path(name); }
    void write(const QString& name, const QByteArray& bytes) const { QVERIFY(session->write(name, bytes)); }
    void hardLink(const QString& existing, const QString& name) const { QVERIFY(session->hardLink(existing, name)); }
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
