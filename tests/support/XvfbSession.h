#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// An X server of the test's own (Xvfb, on a display number it picks itself)
// with a real keyboard layout set by setxkbmap, and xdotool to press its keys
// and move its mouse as a person would: what a key makes goes through the
// server's layout and Qt's input context (dead keys, compose), a drag through
// the platform's own drag and drop, not straight into a widget.
//
// A test program runs on the offscreen platform. A test that needs the real
// server starts one here and runs its own function again in a child of the
// same test program on the xcb platform of that server (runInChild); the
// function tells which side it is on by isChild(). Where the machine lacks a
// tool, missingTools() names it and the test skips.
class XvfbSession
{
public:
    XvfbSession();
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // The programs this machine lacks to run one; empty when it has them all.
    static QStringList missingTools();

    // False with the reason when the server did not come up.
    bool start(QString* error);
    QString display() const { return displayName; }
    // setxkbmap on this server: the layout and its variant (empty for none).
    bool setLayout(const QString& layout, const QString& variant, QString* error);

    // Runs the test function with the data tag (empty for none) of this test
    // program in a child on this server, with a home of its own, and waits
    // for it; true when it passed. output holds what it printed.
    bool runInChild(const QString& function, const QString& dataTag, QString* output) const;

    // In the child started by runInChild.
    static bool isChild();
    // In the child: xdotool with the arguments on the child's server. The
    // event loop keeps running meanwhile, as it does while a person types.
    static bool xdotool(const QStringList& arguments, QString* error = nullptr);

private:
    QProcess server;
    QString displayName;
};
