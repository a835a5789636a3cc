#pragma once

#include <QByteArray>
#include <QString>

// A file or folder of the test's bound over another path for as long as the
// object lives, in a mount namespace this process makes for itself once
// (it takes root), with every mount in it private: the process and the tools
// it starts from its main thread see the test's file where the machine's
// stands; nothing outside the process does.
class BindMount
{
public:
    BindMount(const QString& from, const QString& onto);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    // Whether it is in place; where not, why.
    bool isMounted() const { return why.isEmpty(); }
    QString whyNot() const { return why; }

    // Whether this process has such a namespace, made now if need be.
    static bool ownNamespace();

private:
    QByteArray mountPoint;
    QString why;
};
