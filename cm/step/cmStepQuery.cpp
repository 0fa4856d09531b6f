// The step's own attributes, its stream form, the private copy that
// queries read, and the text form of its node requirements.
#include <climits>
#include <vector>

#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/NodeMachineUsage.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/ContextList.h"

namespace {

constexpr const char *QUERY_LOCK = "step_for_query_lock";
// The copy's stream form grows its buffer up to the bound of a datum.
constexpr int FIRST_COPY_BUFFER = 1 << 16;
// Doubling from 64 KiB to 16 MiB gives at most nine tries in copyStepForQuery.
constexpr int LAST_COPY_BUFFER = 1 << 24;

}  // namespace

// Answers the two attributes kept at this level and leaves the rest to Step::fetch. The result may
// be null, which is logged but not raised, so callers must test it.
Element *cmStep::fetch(ZV_Specification spec) {
    Element *e;
    switch (static_cast<int>(spec)) {
        case ZV_VarStepDispatchTime:
            e = Element::allocate_int(static_cast<int>(last_known_dispatch_time));
            break;
        case ZV_VarStepPreemptWaitList:
            e = Element::allocate_array(ZV_StringType, seldomOrNone().waiting_on_steps);
            break;
        default:
            e = Step::fetch(spec);
            if (e == nullptr)
                dprintfx(DBG_CATALOG | DBG_NOHEADER | DBG_DETAIL, 33, 3,
                         "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n",
                         dprintf_command(), __PRETTY_FUNCTION__, specification_name(spec),
                         static_cast<long>(spec));
            break;
    }
    // Reached by the known attributes too. A specification that Step::fetch does not know
    // therefore logs both messages, the one above and this one.
    if (e == nullptr)
        dprintfx(DBG_CATALOG | DBG_NOHEADER | DBG_DETAIL, 33, 4,
                 "%1$s: 7342-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
                 dprintf_command(), __PRETTY_FUNCTION__, specification_name(spec),
                 static_cast<long>(spec));
    return e;
}

int cmStep::insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepDispatchTime: {
            int64_t t = el->to_int64();
            // Zero does not erase the remembered time: after 500 and then 0,
            // last_known_dispatch_time is still 500, while Step::insert receives both values.
            if (t != 0) last_known_dispatch_time = t;
            return Step::insert(spec, el);
        }
        case ZV_VarStepAssignedNodes:
        case ZV_VarStepAssignedTasks: {
            // The scale-across data is made on the first attribute that needs it, so either count
            // may arrive first.
            if (_scale_across_step_data == nullptr)
                _scale_across_step_data = new ScaleAcrossStepData(this);
            int n = el->to_int();
            if (static_cast<int>(spec) == ZV_VarStepAssignedNodes)
                _scale_across_step_data->setNumOfAssignedNodes(n);
            else
                _scale_across_step_data->setNumOfAssignedTasks(n);
            // These two counts end here and are not passed to Step::insert, so the element must be
            // deallocated at this point.
            el->deallocate();
            return 1;
        }
        default:
            // What the step does not know fails the read of the step, as it
            // does for a job or a machine.
            return Step::insert(spec, el);
    }
}

// Writes the step's ordinary form and, on a record stream with the query route word, may add a
// cluster list. A step that has nothing to add still returns 1, since its ordinary form is
// complete.
int cmStep::encode(NetStream &s) {
    if (!Step::encode(s)) return 0;
    NetRecordStream *rs = dynamic_cast<NetRecordStream *>(&s);
    if (rs == nullptr || rs->routeFlag() != QUERY_ROUTE_WORD) return 1;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->isScaleAcrossMain() || !scaleAcross()) return 1;
    // The query form carries the clusters that answered the step's
    // distribution; they become the step's own list.
    SimpleVector<ZvMCluster *> received;
    if (_scale_across_step_data != nullptr)
        _scale_across_step_data->_distribute.getReceivedClusters(received, __PRETTY_FUNCTION__);
    if (received.size() == 0) return 1;
    ContextList<ZvMCluster> clusters;
    ContextList<ZvMCluster>::cursor_t at = nullptr;
    for (int i = 0; i < received.size(); i++) {
        clusters.insert_last(received[i], at);
        // Released only after the cluster is in the list; the other way round, the last reference
        // could go while the pointer is still needed.
        received[i]->rel_ref(__PRETTY_FUNCTION__);
    }
    int id = ZV_VarStepScaleAcrossClusterList;
    if (dprintf_flag_is_set(DBG_ROUTING))
        dprintfx(DBG_ALWAYS, "SDO encode var: %s(%d)\n",
                 specification_name(ZV_VarStepScaleAcrossClusterList), id);
    // The identifier goes ahead of the list, and the list is not written if the identifier fails.
    int rc = s.route(id) && Element::route(s, &clusters);
    // Encoding changes the step here: the received clusters become its own list, even when routing
    // failed. It comes after the routing because the local list is still read there.
    replaceScaleAcrossClusters(clusters);
    return rc;
}

bool cmStep::queryCopies() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_copy_step_for_query();
}

// Makes the copy by encoding this step into memory and decoding the bytes into step_for_query.
// With create 0 it only refreshes a copy that exists; otherwise it makes one if needed. The write
// lock is held from the test to the end, so two callers cannot both create the copy and a
// half-decoded one is not seen under the lock.
void cmStep::copyStepForQuery(int create) {
    ZV_LOCK_WRITE(step_for_query_lock, QUERY_LOCK);
    if (step_for_query == nullptr && create == 0) {
        ZV_LOCK_RELEASE(step_for_query_lock, QUERY_LOCK);
        return;
    }
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: Copying step %s for query.\n", __PRETTY_FUNCTION__,
             id());
    std::vector<char> buffer;
    int used = -1;
    // Each try starts with a cleared buffer and a new stream, since a failed one may have written
    // part of the step. used stays -1 until a try succeeds, which also ends the loop.
    for (int size = FIRST_COPY_BUFFER; size <= LAST_COPY_BUFFER && used < 0; size *= 2) {
        buffer.assign(static_cast<size_t>(size), '\0');
        datum d{buffer.data(), size};
        ZvStream out(d, XDR_ENCODE);
        out.routeFlag(QUERY_ROUTE_WORD);
        if (Element::route(out, this)) used = static_cast<int>(xdr_getpos(out.xdrs()));
    }
    // Nothing has been done to step_for_query yet, so a failed encoding leaves an earlier copy as
    // it was.
    if (used < 0) {
        dprintfx(DBG_ALWAYS, "%s: Can not copy step %s for query.\n", __PRETTY_FUNCTION__, id());
        ZV_LOCK_RELEASE(step_for_query_lock, QUERY_LOCK);
        return;
    }
    if (step_for_query == nullptr) {
        // The step's one reference on its copy, given back by
        // deleteStepForQuery or the step's end.
        step_for_query = new cmStep;
        step_for_query->get_ref(__PRETTY_FUNCTION__);
    }
    // Only the bytes written are offered to the decoder, not the whole buffer, and under the same
    // route word they were written with.
    datum d{buffer.data(), used};
    ZvStream in(d, XDR_DECODE);
    in.routeFlag(QUERY_ROUTE_WORD);
    Element *target = step_for_query;
    if (!Element::route_decode(in, target))
        dprintfx(DBG_ALWAYS, "%s: Can not copy step %s for query.\n", __PRETTY_FUNCTION__, id());
    step_for_query->number(number());
    ZV_LOCK_RELEASE(step_for_query_lock, QUERY_LOCK);
}

// The pointer is detached under the lock but the reference is given back after it, so a
// destruction it sets off does not run with the lock held. A reader that holds its own reference
// keeps the copy alive.
void cmStep::deleteStepForQuery() {
    ZV_LOCK_WRITE(step_for_query_lock, QUERY_LOCK);
    cmStep *twin = step_for_query;
    step_for_query = nullptr;
    ZV_LOCK_RELEASE(step_for_query_lock, QUERY_LOCK);
    if (twin != nullptr) twin->rel_ref(__PRETTY_FUNCTION__);
}

// Appends to out without clearing it and returns the same string. Nodes are numbered from 0 in
// list order, and the machines of each are indented one tab deeper than the node.
string &cmStep::format(string &out, const string &indent) {
    string inner(indent);
    inner += "\t";
    int number = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc), number++) {
        const struct {
            const char *label;
            int value;
        } lines[] = {
            {"\tmaxInstances   = ", n->maxInstances()},
            {"\tinitiatorCount = ", n->initiatorCount(0)},
            {"\tmachineCount = ", n->machineCount()},
            {"\ttaskCount = ", n->taskCount()},
            {"\tresourceReqCount = ", n->resourceReqCount()},
        };
        out += indent;
        out += ">>>>>>>>>> Node(";
        out += string(number);
        out += ") <<<<<<<<<<\n";
        for (const auto &line : lines) {
            out += indent;
            out += line.label;
            out += string(line.value);
            out += "\n";
        }
        Node::machine_cursor_t mc = nullptr;
        // The cursor also selects the usage record: machineUsage(mc) belongs to the machine the
        // cursor stands on, so both must be read before it moves.
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            NodeMachineUsage::format(out, n->machineUsage(mc), m, inner);
    }
    return out;
}
