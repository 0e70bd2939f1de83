/*
 * Checks the object file built from a list of resources: duplicates are refused, and the rest is
 * linked into a real program whose resource tree is read back and compared.
 */
#include "image/resource_object.h"

#include <gtest/gtest.h>

#include "tests/image/cross_tools_fixture.h"
#include "tests/image/pe_reader.h"
#include "base/pack_error.h"

namespace {

using image::ResourceId;

// Type, id and language together identify a resource, so the same type and id may appear again
// under language 0x409.
TEST(ResourceObject, RefusesTheSameResourceTwice) {
    EXPECT_THROW(resourceObject({{16, 1, 0, "a"}, {16, 1, 0, "b"}}), PackError);
    EXPECT_NO_THROW(resourceObject({{16, 1, 0, "a"}, {16, 1, 0x409, "b"}}));
}

using ResourceObjectLink = image::CrossToolsTest;

// Linked into an image, the tree comes out sorted by type, id and language,
// with every resource's bytes intact whatever their size.
TEST_F(ResourceObjectLink, TreeIsSortedAndKeepsEveryByte) {
    // Deliberately out of order, with an embedded NUL, an empty resource and one of 4097 bytes.
    const std::vector<ObjectResource> resources = {
        {24, 1, 0, "<manifest/>"},
        {16, 2, 0x409, "bb"},
        {16, 1, 0x409, std::string("c\0c", 3)},
        {16, 1, 0, "a"},
        {10, 7, 0, std::string(4097, 'x')},
        {10, 65535, 0xFFFF, ""},
    };
    // The last column is the index into resources above: the first expected entry, type 10 and id
    // 7, is input 4, the 4097 bytes of 'x'.
    const struct {
        uint32_t type, id, language;
        size_t input;
    } expected[] = {{10, 7, 0, 4}, {10, 65535, 0xFFFF, 5}, {16, 1, 0, 3}, {16, 1, 0x409, 2}, {16, 2, 0x409, 1}, {24, 1, 0, 0}};

    image::writeFile(scratch() / "resources.o", resourceObject(resources));
    const auto program = scratch() / "app.exe";
    ASSERT_TRUE(image::linkProgram(tools(), program, {(scratch() / "resources.o").string()}));
    const auto pe = image::readPeImage(image::readFileBytes(program));

    // Stops on a wrong count before the loop indexes both lists.
    ASSERT_EQ(pe.resources.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& resource = pe.resources[i];
        EXPECT_EQ(resource.type, ResourceId{expected[i].type});
        EXPECT_EQ(resource.id, ResourceId{expected[i].id});
        EXPECT_EQ(resource.language, expected[i].language);
        const std::string& bytes = resources[expected[i].input].bytes;
        EXPECT_EQ(resource.bytes, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
}

}  // namespace
