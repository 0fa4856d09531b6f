/*
 * Routes each record with one function for both directions: the stream's mode decides whether a
 * field is sent or filled in, so writer and reader share one field order. The checks run in both
 * directions too, so a bad value stops the writer before the caller ends the record.
 */
#include "standins/RunRecord.h"

#include "lib/util/String.h"
#include "standins/JobFile.h"

namespace {

bool routeText(NetStream &s, std::string &text) {
    // On encode t carries the text out; on decode the stream fills t, and only then is it copied
    // back. Going through c_str(), a text ends at its first null byte.
    string t(text.c_str());
    if (s.route(t) <= 0) return false;
    if (s.is_decode()) text = t.c_str();
    return true;
}

}  // namespace

bool routeRunMark(NetStream &s, int &mark) {
    return s.route(mark) > 0;
}

bool routeRunRequest(NetStream &s, RunRequest &r) {
    int mark = RUN_REQUEST_MARK;
    return routeRunMark(s, mark) && mark == RUN_REQUEST_MARK && routeRunRequestItems(s, r);
}

bool routeRunRequestItems(NetStream &s, RunRequest &r) {
    int count = static_cast<int>(r.argv.size());
    if (!routeText(s, r.step_id) || !routeText(s, r.user)) return false;
    // The count is checked before it sizes the vector, so a peer cannot ask for a huge one. At
    // least 1 also keeps argv[0] valid below.
    if (s.route(count) <= 0 || count < 1 || count > static_cast<int>(MAX_JOB_ARGS) + 1)
        return false;
    if (s.is_decode()) r.argv.assign(static_cast<size_t>(count), std::string());
    for (std::string &a : r.argv)
        if (!routeText(s, a)) return false;
    if (r.argv[0].empty() || r.argv[0][0] != '/') return false;
    return s.route(r.time_limit) > 0 && r.time_limit >= 1 && routeText(s, r.initialdir) &&
           routeText(s, r.output) && routeText(s, r.error) &&
           (r.initialdir.empty() || r.initialdir[0] == '/');
}

bool routeRunSignal(NetStream &s, RunSignal &r) {
    int mark = RUN_SIGNAL_MARK;
    return routeRunMark(s, mark) && mark == RUN_SIGNAL_MARK && routeRunSignalItems(s, r);
}

bool routeRunSignalItems(NetStream &s, RunSignal &r) {
    return routeText(s, r.step_id) && s.route(r.order) > 0 &&
           (r.order == RUN_STOP || r.order == RUN_CONTINUE || r.order == RUN_END);
}

bool routeRunSignalled(NetStream &s, RunSignalled &r) {
    return s.route(r.done) > 0 && routeText(s, r.message);
}

bool routeRunStarted(NetStream &s, RunStarted &r) {
    return s.route(r.pid) > 0 && routeText(s, r.message);
}

bool routeRunEnded(NetStream &s, int &wait_status) {
    return s.route(wait_status) > 0;
}
