/*
 * Exercises UiList, a doubly linked list of pointers to elements it does not own. A walk is driven
 * by a cursor, either the list's own or one passed in; a null cursor stands before the first link,
 * and next moves it forward. Insertions and deletions can move the cursor too, so the tests check
 * both the resulting order and where the walk continues.
 */
#include "lib/util/UiList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

struct Item {
    char name;
};

class UiListTest : public ::testing::Test {
protected:
    Item a{'a'}, b{'b'}, c{'c'}, d{'d'}, x{'x'}, y{'y'};

    static void fill(UiList<Item> &l, std::initializer_list<Item *> items) {
        // A local cursor does the appending, so the list's own cursor stays where it was.
        UiList<Item>::cursor_t cur = nullptr;
        for (Item *i : items) l.insert_last(i, cur);
    }

    // The elements front to back, checked against the walk back to front.
    static std::vector<Item *> contents(const UiList<Item> &l) {
        std::vector<Item *> out;
        // Walking the raw links instead of calling next leaves cursors alone and gets past null
        // elements.
        for (UiLink<Item> *k = l.listFirst; k != nullptr; k = k->next) out.push_back(k->elem);
        std::vector<Item *> back;
        for (UiLink<Item> *k = l.listLast; k != nullptr; k = k->previous)
            back.insert(back.begin(), k->elem);
        EXPECT_EQ(out, back);
        EXPECT_EQ(static_cast<int>(out.size()), l.size());
        return out;
    }
};

TEST_F(UiListTest, WalkEndsAndStaysAtTheEnd) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    l.reset();
    EXPECT_EQ(l.next(), &a);
    EXPECT_EQ(l.next(), &b);
    EXPECT_EQ(l.next(), &c);
    // At the end next answers null but leaves the cursor on the last link, which is why a later
    // append is still found.
    EXPECT_EQ(l.next(), nullptr);
    EXPECT_EQ(l.next(), nullptr);

    // Appending through another cursor: the walk goes on to the new element.
    UiList<Item>::cursor_t other = nullptr;
    l.insert_last(&d, other);
    EXPECT_EQ(l.next(), &d);
    EXPECT_EQ(l.next(), nullptr);
}

TEST_F(UiListTest, AppendingWithTheWalksCursorMovesItOntoTheNewLink) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    UiList<Item>::cursor_t cur = nullptr;
    while (l.next(cur) != nullptr) {
    }
    // Appending puts cur on the link of d, so this walk does not return d: next looks behind it
    // and finds the end.
    l.insert_last(&d, cur);
    EXPECT_EQ(l.curr(cur), &d);
    EXPECT_EQ(l.next(cur), nullptr);
}

TEST_F(UiListTest, InsertMovesTheOwnCursorOntoTheNewLink) {
    UiList<Item> l;
    fill(l, {&a, &b});
    l.insert_last(&x);
    // The own cursor now sits on x, the last link, hence null; after insert_first it sits on y,
    // and a follows.
    EXPECT_EQ(l.next(), nullptr);
    l.insert_first(&y);
    EXPECT_EQ(l.next(), &a);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&y, &a, &b, &x}));
}

TEST_F(UiListTest, EmptyListAnswersNull) {
    UiList<Item> l;
    UiList<Item>::cursor_t cur = nullptr;
    EXPECT_EQ(l.first(), nullptr);
    EXPECT_EQ(l.last(), nullptr);
    EXPECT_EQ(l.next(cur), nullptr);
    EXPECT_EQ(l.curr(cur), nullptr);
    EXPECT_EQ(l.delete_first(), nullptr);
    EXPECT_EQ(l.delete_last(), nullptr);
    // With a null cursor there is no link to remove, so this must do nothing.
    l.delete_next(cur);
    EXPECT_EQ(l.delete_elem(&a, cur), nullptr);
    EXPECT_EQ(cur, nullptr);
    l.destroy();
    EXPECT_EQ(l.size(), 0);
}

// delete_next on each element of [a, b, c]: what remains, and what the walk's
// following next answers.
TEST_F(UiListTest, DeleteNextRemovesTheLinkUnderTheCursorAndStepsBack) {
    struct Case {
        int steps;  // next calls before the deletion
        std::vector<char> remains;
        char then;  // 0 for null
    };
    // After one step a is deleted and no earlier link exists, so the cursor returns to null and
    // next starts at the new first element, b. After three steps c goes, the cursor rests on b,
    // and next answers null.
    for (const Case &k :
         {Case{1, {'b', 'c'}, 'b'}, Case{2, {'a', 'c'}, 'c'}, Case{3, {'a', 'b'}, 0}}) {
        SCOPED_TRACE(k.steps);
        UiList<Item> l;
        fill(l, {&a, &b, &c});
        UiList<Item>::cursor_t cur = nullptr;
        for (int i = 0; i < k.steps; ++i) l.next(cur);
        l.delete_next(cur);
        std::vector<char> names;
        for (Item *i : contents(l)) names.push_back(i->name);
        EXPECT_EQ(names, k.remains);
        Item *then = l.next(cur);
        EXPECT_EQ(then != nullptr ? then->name : 0, k.then);
    }
}

TEST_F(UiListTest, DeleteNextOfTheOnlyElementEmptiesTheList) {
    UiList<Item> l;
    fill(l, {&a});
    UiList<Item>::cursor_t cur = nullptr;
    l.next(cur);
    l.delete_next(cur);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(l.listFirst, nullptr);
    EXPECT_EQ(l.listLast, nullptr);
    EXPECT_EQ(l.size(), 0);
}

TEST_F(UiListTest, DeleteElemLeavesTheCursorBeforeTheRemovedLink) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    UiList<Item>::cursor_t cur = nullptr;
    EXPECT_EQ(l.delete_elem(&b, cur), &b);
    EXPECT_EQ(l.curr(cur), &a);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&a, &c}));

    // A failed search runs to the end and leaves the cursor on the last link.
    EXPECT_EQ(l.delete_elem(&x, cur), nullptr);
    EXPECT_EQ(l.curr(cur), &c);
    EXPECT_EQ(l.size(), 2);
}

// A null element looks like the end of a walk: the search and the traversal stop there, so c is
// not reached although size counts 3.
TEST_F(UiListTest, NullElementHidesWhatFollows) {
    UiList<Item> l;
    fill(l, {&a, nullptr, &c});
    UiList<Item>::cursor_t cur = nullptr;
    EXPECT_EQ(l.delete_elem(&c, cur), nullptr);
    EXPECT_EQ(l.size(), 3);
    int calls = 0;
    auto count = [&calls](Item *) { ++calls; };
    EXPECT_EQ(l.traverse(count), 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(UiListTest, ElementInsertedTwiceIsRemovedOncePerDeleteElem) {
    UiList<Item> l;
    fill(l, {&a, &b, &a});
    EXPECT_EQ(l.delete_elem(&a), &a);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&b, &a}));
    EXPECT_EQ(l.delete_elem(&a), &a);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&b}));
}

TEST_F(UiListTest, DestroyFreesTheLinksOnly) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    // Puts the own cursor on a link that destroy frees, so the later next would go wrong if
    // destroy did not reset it.
    l.next();
    l.destroy();
    EXPECT_EQ(l.size(), 0);
    EXPECT_EQ(l.listFirst, nullptr);
    EXPECT_EQ(l.listLast, nullptr);
    EXPECT_EQ(l.next(), nullptr);
    EXPECT_EQ(a.name, 'a');
}

TEST_F(UiListTest, TransferTakesTheOtherListAndItsCursor) {
    UiList<Item> mine, other;
    fill(mine, {&a});
    fill(other, {&x, &y});
    other.reset();
    other.next();
    other.next();  // on y
    // The old link to a is dropped, and the links, count and own cursor of other are taken over,
    // leaving other empty and reset.
    mine.transfer(other);
    EXPECT_EQ(contents(mine), (std::vector<Item *>{&x, &y}));
    EXPECT_EQ(mine.next(), nullptr);  // the cursor came along, on y
    EXPECT_EQ(contents(other), std::vector<Item *>{});
    EXPECT_EQ(other.listFirst, nullptr);
    EXPECT_EQ(other.next(), nullptr);
}

TEST_F(UiListTest, SplicingMovesTheOtherListsLinks) {
    UiList<Item> front, back, o1, o2;
    fill(front, {&a, &b});
    fill(back, {&a, &b});
    fill(o1, {&x, &y});
    fill(o2, {&x, &y});
    // Kept to prove by address that the splice relinks the existing links.
    UiLink<Item> *xlink = o1.listFirst;
    front.insert_first(o1);
    back += o2;
    EXPECT_EQ(contents(front), (std::vector<Item *>{&x, &y, &a, &b}));
    EXPECT_EQ(front.listFirst, xlink);  // moved, not copied
    EXPECT_EQ(contents(back), (std::vector<Item *>{&a, &b, &x, &y}));
    EXPECT_EQ(o1.size(), 0);
    EXPECT_EQ(o2.listLast, nullptr);

    UiList<Item> empty;
    back += empty;
    front.insert_first(empty);
    EXPECT_EQ(back.size(), 4);
    EXPECT_EQ(front.size(), 4);

    UiList<Item> into;
    fill(o1, {&c});
    into += o1;
    EXPECT_EQ(contents(into), std::vector<Item *>{&c});
}

TEST_F(UiListTest, InsertBefore) {
    UiList<Item> l;
    fill(l, {&a, &b});
    UiList<Item>::cursor_t cur = nullptr;
    // A null cursor has no link to go before, so x lands at the end.
    l.insert_before(&x, cur);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&a, &b, &x}));
    l.reset(cur);
    l.next(cur);
    // Before the first link, the new one also has to become listFirst.
    l.insert_before(&y, cur);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&y, &a, &b, &x}));
    l.reset(cur);
    l.next(cur);
    l.next(cur);
    l.next(cur);  // on b
    l.insert_before(&c, cur);
    EXPECT_EQ(contents(l), (std::vector<Item *>{&y, &a, &c, &b, &x}));
}

TEST_F(UiListTest, WalksWithSeparateCursorsDoNotDisturbEachOther) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    UiList<Item>::cursor_t one = nullptr, two = nullptr;
    EXPECT_EQ(l.next(one), &a);
    EXPECT_EQ(l.next(two), &a);
    EXPECT_EQ(l.next(two), &b);
    EXPECT_EQ(l.next(one), &b);
    l.delete_next(two);  // removes b, the walk of `two` goes on with c
    EXPECT_EQ(l.next(two), &c);
    // The cursor one was on the link of b that was just removed through two, so it must be reset
    // before it is used again.
    l.reset(one);
    EXPECT_EQ(l.next(one), &a);
    EXPECT_EQ(l.next(one), &c);
}

TEST_F(UiListTest, IteratorWalksWithoutACursor) {
    UiList<Item> l;
    fill(l, {&a, &b, &c});
    l.reset();
    std::vector<Item *> seen;
    // The iterator holds its own position; the list's cursor is still at the start afterwards, so
    // next answers a.
    for (UiListIterator<Item> it = l.begin(); it != l.end(); ++it) seen.push_back(*it);
    EXPECT_EQ(seen, (std::vector<Item *>{&a, &b, &c}));
    EXPECT_EQ(l.next(), &a);
}

}  // namespace
