/*
 * Chains Qt's hashes of the three texts, so their order matters.
 */
#include "answermemo.h"

#include <QtCore/QHash>

unsigned AnswerMemo::hashOf(const QString &ip, const QString &hostname,
                            const QString &modelname)
{
    return unsigned(qHash(ip, qHash(hostname, qHash(modelname))));
}
