// The library's part of the Halvex machine: its stream form and the
// midplane limit of its routing.
#include "lib/hxv/HxMachine.h"

#include "lib/fwork/Debug.h"
#include "lib/hxv/HxBlock.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"

// The attributes of the stream form, closed by ZV_SpecEnd. Each one listed has a case in both
// fetch and do_insert, and a new one needs both: without them it falls through to Context.
const ZV_Specification HxMachine::ATTRIBUTES[] = {
    ZV_VarHxMachineSerial,
    ZV_VarHxMachineLastUpdate,
    ZV_VarHxMachineJobsInQueue,
    ZV_VarHxMachineJobsRunning,
    ZV_VarHxMachineShape,
    ZV_VarHxMachineMPLocations,
    ZV_VarHxMachineMPStates,
    ZV_VarHxMachineMPBlocks,
    ZV_VarHxMachineBlockNames,
    ZV_VarHxMachineBlockStates,
    ZV_VarHxMachineBlockMPCounts,
    ZV_VarHxMachineBlockMPs,
    ZV_VarHxMachineBlockNodeBoardCounts,
    ZV_VarHxMachineBlockNodeBoards,
    ZV_VarHxMachineMPDrained,
    ZV_SpecEnd,
};

HxMachine::HxMachine() {
    attribute_list = ATTRIBUTES;
}

HxMachine::~HxMachine() {
    // Gives back one reference for each block in the list. addBlock takes none of its own, so
    // whoever adds a block hands its reference over to the machine.
    for (HxBlock *b : _blocks) b->rel_ref(__PRETTY_FUNCTION__);
}

void HxMachine::setLastUpdate(time_t when) {
    _last_update = when;
}

// Limits the midplane attributes to the named locations, replacing an earlier limit. The flag is
// separate from the set because an empty list is a limit too: it lets no midplane through, whereas
// no limit lets all through.
void HxMachine::enableMPRoute(const Vector<string> &names) {
    _mp_route.clear();
    for (int i = 0; i < names.size(); i++) _mp_route.insert(names[i].c_str());
    _mp_route_limited = true;
}

void HxMachine::enableMPRoute() {
    _mp_route.clear();
    _mp_route_limited = false;
}

void HxMachine::addBlock(HxBlock *block) {
    _blocks.push_back(block);
}

// Takes a fresh layout and keeps its order when filtering. The four midplane attributes are each
// built from a call to this, so entry i of the locations, states, blocks and drained flags means
// the same midplane as long as neither layout nor limit changes between the fetches.
std::vector<HxMidplaneRecord> HxMachine::routedMidplanes() const {
    HxMachineLayout l;
    layout(l);
    if (!_mp_route_limited) return l.midplanes;
    std::vector<HxMidplaneRecord> out;
    for (HxMidplaneRecord &mp : l.midplanes)
        if (_mp_route.count(mp.location) != 0) out.push_back(std::move(mp));
    return out;
}

namespace {

Element *ints(const std::vector<int> &values) {
    ArrayElement *a = new ArrayElement(ZV_IntegerType);
    for (int v : values) a->append(new IntElement(v));
    return a;
}

Element *texts(const std::vector<std::string> &values) {
    Vector<string> v(0, 5);
    for (const std::string &s : values) v.insert(string(s.c_str()));
    return Element::allocate_array(ZV_StringType, v);
}

// Logs the mismatch and returns 0, so that a caller can refuse the element in one statement.
int wrongKind(ZV_Specification spec, const char *kind) {
    dprintfx(DBG_ALWAYS, "%s: %s of an HxMachine is not %s.\n", dprintf_command(),
             specification_name(spec), kind);
    return 0;
}

int intsInto(ZV_Specification spec, Element *el, Vector<int> &out) {
    // The array type is tested first, as the cast to ArrayElement holds only for an array. A
    // refused element leaves the earlier content of the output in place, because the clear comes
    // after the test.
    if (el->type() != ZV_ArrayType ||
        static_cast<ArrayElement *>(el)->item_type() != ZV_IntegerType)
        return wrongKind(spec, "an array of integers");
    ArrayElement *a = static_cast<ArrayElement *>(el);
    out.clear();
    for (int i = 0; i < a->count(); i++) out.insert(a->item(i)->to_int());
    return 1;
}

// Same order as intsInto: the kind is tested before the old texts are cleared.
int textsInto(ZV_Specification spec, Element *el, Vector<string> &out) {
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return wrongKind(spec, "an array of texts");
    out.clear();
    return el->to_vector(out) != 0;
}

}  // namespace

// Builds a new element from the current state on each call. Midplanes and blocks go out as
// parallel arrays, one per property, with the index tying them together.
Element *HxMachine::fetch(ZV_Specification spec) {
    std::vector<int> numbers;
    std::vector<std::string> words;
    switch (static_cast<int>(spec)) {
        case ZV_VarHxMachineSerial:
            return Element::allocate_string(machineSerial.c_str());
        case ZV_VarHxMachineLastUpdate:
            return Element::allocate_int64(static_cast<int64_t>(_last_update));
        case ZV_VarHxMachineJobsInQueue:
            return Element::allocate_int(jobsInQueue);
        case ZV_VarHxMachineJobsRunning:
            return Element::allocate_int(jobsRunning);
        case ZV_VarHxMachineShape: {
            HxMachineLayout l;
            layout(l);
            // The shape is always four integers, one for each side in the layout.
            return ints(std::vector<int>(l.sides, l.sides + 4));
        }
        case ZV_VarHxMachineMPLocations:
            for (const HxMidplaneRecord &mp : routedMidplanes()) words.push_back(mp.location);
            return texts(words);
        case ZV_VarHxMachineMPStates:
            for (const HxMidplaneRecord &mp : routedMidplanes()) numbers.push_back(mp.state);
            return ints(numbers);
        case ZV_VarHxMachineMPBlocks:
            for (const HxMidplaneRecord &mp : routedMidplanes()) words.push_back(mp.block);
            return texts(words);
        case ZV_VarHxMachineMPDrained:
            for (const HxMidplaneRecord &mp : routedMidplanes()) numbers.push_back(mp.drained);
            return ints(numbers);
        // The block attributes cover every block in _blocks; the midplane limit doesn't touch
        // them.
        case ZV_VarHxMachineBlockNames:
            for (const HxBlock *b : _blocks) words.push_back(b->name().c_str());
            return texts(words);
        case ZV_VarHxMachineBlockStates:
            for (const HxBlock *b : _blocks) numbers.push_back(b->state());
            return ints(numbers);
        // The counts cut the flat list of ZV_VarHxMachineBlockMPs back into blocks. With two
        // midplanes in the first block and one in the second, the counts are 2, 1 and the list
        // holds three names, the first two belonging to the first block.
        case ZV_VarHxMachineBlockMPCounts:
            for (const HxBlock *b : _blocks)
                numbers.push_back(static_cast<int>(b->midplaneList.size()));
            return ints(numbers);
        case ZV_VarHxMachineBlockMPs:
            for (const HxBlock *b : _blocks)
                words.insert(words.end(), b->midplaneList.begin(), b->midplaneList.end());
            return texts(words);
        // Node boards use the same scheme of counts and one flat list.
        case ZV_VarHxMachineBlockNodeBoardCounts:
            for (const HxBlock *b : _blocks)
                numbers.push_back(static_cast<int>(b->nodeBoardList.size()));
            return ints(numbers);
        case ZV_VarHxMachineBlockNodeBoards:
            for (const HxBlock *b : _blocks)
                words.insert(words.end(), b->nodeBoardList.begin(), b->nodeBoardList.end());
            return texts(words);
        default:
            return Context::fetch(spec);
    }
}

// Takes one attribute from the stream: 1 when it was stored, 0 when its kind is wrong. The scalars
// go straight into the machine's fields, while the arrays are only collected in received; no block
// is created or changed here.
int HxMachine::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarHxMachineSerial:
            if (el->type() != ZV_StringType) return wrongKind(spec, "a text");
            el->to_string(machineSerial);
            return 1;
        case ZV_VarHxMachineLastUpdate:
            // Matches fetch, which sends the time as 64 bits whatever the width of time_t.
            if (el->type() != ZV_Int64Type) return wrongKind(spec, "a 64-bit integer");
            _last_update = static_cast<time_t>(el->to_int64());
            return 1;
        case ZV_VarHxMachineJobsInQueue:
        case ZV_VarHxMachineJobsRunning:
            if (el->type() != ZV_IntegerType) return wrongKind(spec, "an integer");
            (spec == ZV_VarHxMachineJobsInQueue ? jobsInQueue : jobsRunning) = el->to_int();
            return 1;
        case ZV_VarHxMachineShape:
            // The arrays come in one at a time, so whether their lengths agree can be judged only
            // after the last has arrived.
            return intsInto(spec, el, received.sides);
        case ZV_VarHxMachineMPLocations:
            return textsInto(spec, el, received.mpLocations);
        case ZV_VarHxMachineMPStates:
            return intsInto(spec, el, received.mpStates);
        case ZV_VarHxMachineMPBlocks:
            return textsInto(spec, el, received.mpBlocks);
        case ZV_VarHxMachineMPDrained:
            return intsInto(spec, el, received.mpDrained);
        case ZV_VarHxMachineBlockNames:
            return textsInto(spec, el, received.blockNames);
        case ZV_VarHxMachineBlockStates:
            return intsInto(spec, el, received.blockStates);
        // These counts must be kept together with the flat list in blockMPs, which can't be
        // divided among the blocks without them.
        case ZV_VarHxMachineBlockMPCounts:
            return intsInto(spec, el, received.blockMPCounts);
        case ZV_VarHxMachineBlockMPs:
            return textsInto(spec, el, received.blockMPs);
        case ZV_VarHxMachineBlockNodeBoardCounts:
            return intsInto(spec, el, received.blockNodeBoardCounts);
        case ZV_VarHxMachineBlockNodeBoards:
            return textsInto(spec, el, received.blockNodeBoards);
        default:
            return Context::do_insert(spec, el);
    }
}
