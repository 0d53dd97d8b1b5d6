// The information answers of one cycle, kept by their request's texts. A
// cycle answers from one snapshot, so requests with the same texts get the
// same answer: a request repeated within a cycle (a client that polls, a
// flood) takes a copy of the answer made for the first, before the faults
// see it. Update thread only; lives for one cycle's answers.
#ifndef FAUXPRINT_ANSWERMEMO_H
#define FAUXPRINT_ANSWERMEMO_H

#include "cycleobserver.h"

#include <QtCore/QString>

#include <array>

class AnswerMemo
{
public:
    // The answer to ip, hostname and modelname: the one kept for the same
    // texts, else make()'s, kept from now on. nearest: whether make() looks
    // for the nearest printer (an answer made without is not taken for one
    // made with it, and the other way round).
    template <typename Make>
    Answer answer(const QString &ip, const QString &hostname, const QString &modelname,
                  bool nearest, Make make)
    {
        const unsigned hash = hashOf(ip, hostname, modelname);
        Kept &kept = kept_[hash % kept_.size()];
        if (kept.used && kept.hash == hash && kept.nearest == nearest && kept.answer.ip == ip
            && kept.answer.hostname == hostname && kept.answer.modelname == modelname)
            return kept.answer;
        Answer made = make();
        kept.answer = made;
        kept.hash = hash;
        kept.nearest = nearest;
        kept.used = true;
        return made;
    }

private:
    static unsigned hashOf(const QString &ip, const QString &hostname, const QString &modelname);

    struct Kept
    {
        bool used = false;
        bool nearest = false;
        unsigned hash = 0;
        Answer answer{ KindInformation, -1, StatusPrinterNotFound, {}, {}, {}, {} };
    };
    std::array<Kept, 64> kept_;
};

#endif // FAUXPRINT_ANSWERMEMO_H
