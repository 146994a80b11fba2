// SPDX-License-Identifier: MIT
#include "mailnight/proof.h"

#include <gtest/gtest.h>

#include "mailnight/noted_for_tests.h"

namespace {

TEST(Listing, NamesAsWrittenAndCutShortWhenTheLastLineHasNoEnd) {
    // One text covers four cases: a leading space belongs to the name, CR LF and a bare LF both
    // end a line, and an empty line gives no name.
    night::Listing whole = night::read_listing("2.MSG\r\n 3.msg\r\nx.msg\n\r\n");
    EXPECT_EQ(whole.names, (std::vector<std::string>{"2.MSG", " 3.msg", "x.msg"}));
    EXPECT_FALSE(whole.cut_short);
    // "3.MS" has no line end after it, which alone marks the listing as cut short.
    EXPECT_TRUE(night::read_listing("2.MSG\r\n3.MS").cut_short);
    EXPECT_TRUE(night::read_listing("").names.empty());
}

TEST(NeverTaken, NamesOutsideAsciiHiddenSystemAndLinks) {
    night::NotedFile hidden = regular(".x.msg");
    hidden.attributes = host::attribute::hidden;
    night::NotedFile system = regular("S.MSG");
    system.attributes = host::attribute::system;
    night::NotedFile link = regular("L.MSG");
    link.identity.kind = host::file_kind::link;
    night::NotedFile unreadable = regular("U.MSG");
    // The identity's kind stays regular, so the code alone has to bring the refusal.
    unreadable.code = 5;
    // The accented names come as UTF-8 bytes and as the single byte e9, all above 0x7e; the tab
    // lies below 0x20, while a space is the lowest character allowed. "?" is printable but refused
    // by a test of its own.
    struct Row {
        night::NotedFile file;
        const char* why;  // the start of the reason; "" for a file the purge may take
    } rows[] = {
        {regular("2.msg"), ""},
        {regular("a b.MSG"), ""},
        {regular("\xc3\xa9t\xc3\xa9.msg"), "its name is not plain ASCII"},
        {regular("caf\xe9.MSG"), "its name is not plain ASCII"},
        {regular("a?b.MSG"), "its name is not plain ASCII"},
        {regular("tab\t.MSG"), "its name is not plain ASCII"},
        {hidden, "it is hidden"},
        {system, "it is a system file"},
        {link, "it is a link"},
        {unreadable, "its identity cannot be read (code 5)"},
    };
    for (const Row& row : rows) {
        std::string why = night::never_taken(row.file);
        EXPECT_EQ(why.substr(0, std::string(row.why).size()), row.why) << row.file.name << ": " << why;
        // The prefix check passes for any reason when the row expects "", so emptiness has to be
        // compared separately.
        EXPECT_EQ(why.empty(), std::string(row.why).empty()) << row.file.name;
    }
}

TEST(WeighListings, EveryListingMustNameTheFileAsTheHostNamesIt) {
    std::vector<night::NotedFile> noted = {regular("1.MSG"), regular("2.MSG"), regular("3.msg"), regular("4.msg")};
    night::NotedFile hidden = regular(".h.msg");
    hidden.attributes = host::attribute::hidden;
    noted.push_back(hidden);
    // The lower-case 4.msg keeps this listing from counting as upper case; otherwise 3.MSG would
    // be accepted for 3.msg as a folded name.
    auto first = night::read_listing("1.MSG\r\n2.MSG\r\n3.MSG\r\n4.msg\r\nNEW.MSG\r\n");
    // 2.MSG is absent here, so one listing naming it is not enough. "File Not Found" is no message
    // name and must not show up among those that arrived.
    auto second = night::read_listing("1.MSG\r\n3.MSG\r\n4.msg\r\nFile Not Found\r\n");
    night::Weighed weighed = night::weigh_listings(noted, {first, second}, {"NIGHTRUN.1", "NIGHTRUN.2"});
    EXPECT_EQ(weighed.unproven, "");
    // A listed name in other letters than noted is weighed as one that came (the proof step
    // then asks whether the file there is one of those noted).
    EXPECT_EQ(weighed.arrived, (std::vector<std::string>{"3.MSG", "NEW.MSG"}));
    if (host::same_entry_name("a.msg", "A.MSG")) {
        // Windows: NTFS compares names without regard to letter case.
        EXPECT_EQ(names(weighed.listed), (std::vector<std::string>{"1.MSG", "3.msg", "4.msg"}));
        EXPECT_EQ(weighed.left, (std::vector<std::string>{"2.MSG (NIGHTRUN.2 does not name it)"}));
    } else {
        // The hidden .h.msg is in neither list, here or above, because only files the purge may
        // take are weighed. For 3.msg the reason names NIGHTRUN.1 alone: the search stops at the
        // first listing that fails it.
        EXPECT_EQ(names(weighed.listed), (std::vector<std::string>{"1.MSG", "4.msg"}));
        EXPECT_EQ(weighed.left, (std::vector<std::string>{"2.MSG (NIGHTRUN.2 does not name it)",
                                                          "3.msg (NIGHTRUN.1 names it only in another letter case, 3.MSG)"}));
    }
}

TEST(WeighListings, NoProofFromAListingCutShortOrOneThatNamesNoneOfTheFiles) {
    std::vector<night::NotedFile> noted = {regular("1.MSG"), regular("2.MSG")};
    struct Row {
        const char* text;
        const char* unproven;
    } rows[] = {
        {"", "NIGHTRUN.2 names none of its 2 message files"},
        {"File Not Found\r\n", "NIGHTRUN.2 names none of its 2 message files"},
        {"1.MSG\r\n2.M", "NIGHTRUN.2 ends inside a line"},
        {"2.MSG\r\n", ""},
    };
    // The first listing is complete in each row, so the second alone decides. A cut-short text
    // fails even though it names 1.MSG, while "2.MSG" passes: naming one file is enough for a
    // listing to count, and 1.MSG would merely be left.
    for (const Row& row : rows) {
        auto good = night::read_listing("1.MSG\r\n2.MSG\r\n");
        night::Weighed weighed =
            night::weigh_listings(noted, {good, night::read_listing(row.text)}, {"NIGHTRUN.1", "NIGHTRUN.2"});
        EXPECT_EQ(weighed.unproven.substr(0, std::string(row.unproven).size()), row.unproven) << row.text;
        EXPECT_EQ(weighed.unproven.empty(), std::string(row.unproven).empty()) << row.text;
        if (!weighed.unproven.empty()) {
            // weigh_listings returns at the first listing that proves nothing, before it fills
            // `listed`.
            EXPECT_TRUE(weighed.listed.empty()) << row.text;
        }
    }
}

}  // namespace
