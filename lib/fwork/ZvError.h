// An error a library check hands back instead of an answer: its text, and
// the error it was raised after, so that several checks can leave one chain
// (the newest first). Whoever holds the newest error owns the chain.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/fwork/Debug.h"
#include "lib/util/String.h"

class ZvError {
public:
    explicit ZvError(const string &text, ZvError *older = nullptr) : _text(text), _next(older) {}

    const string &text() const { return _text; }
    const ZvError *next() const { return _next.get(); }
    // Puts older behind the end of this chain, which takes it over.
    void chain(ZvError *older) {
        ZvError *last = this;
        while (last->_next) last = last->_next.get();
        last->_next.reset(older);
    }
    // Writes every error of the chain, one line each.
    void explain(uint64_t flags) const {
        for (const ZvError *e = this; e != nullptr; e = e->next())
            dprintfx(flags, "%s\n", e->_text.c_str());
    }
    // On the default printer: level 0 the newest reason alone, level 1 (or
    // above) the whole chain, newest first.
    void explain(int level) const {
        for (const ZvError *e = this; e != nullptr; e = level > 0 ? e->next() : nullptr)
            dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s\n", e->_text.c_str());
    }

private:
    string _text;
    std::unique_ptr<ZvError> _next;
};
