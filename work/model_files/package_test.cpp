/*
 * Builds small zip archives, most of them with make_zip, and checks how Package opens them, finds
 * the root model, caches trees and indexes, and words its errors. The later tests feed it input
 * that is costly or damaged: pipes and devices, nested entities, members that inflate far beyond
 * their packed size, and a changed byte. Error sentences are mostly compared in full, so a change
 * of wording in the package code has to be made here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "engine/base/errors.hpp"
#include "work/model_files/package.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::make_zip;

std::string rels(const std::string& relationships) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relationships +
         "</Relationships>";
}

// Both texts go in unescaped, so they must hold no quotes, "&" or "<".
std::string relationship(const std::string& target, const std::string& type) {
  return "<Relationship Id=\"r\" Target=\"" + target + "\" Type=\"" + type + "\"/>";
}

// Package looks only at the "/3dmodel" ending of this type.
const std::string MODEL_TYPE = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";

TEST(Package, RootModelMember) {
  struct Case {
    std::optional<std::string> rels_text;
    std::string root;
  };
  // In turn: no relationships at all, relationships without a model, a model under another name,
  // and two models after an XML comment. The last shows that the comment node is skipped, both
  // leading slashes go and the first match wins.
  const std::vector<Case> cases = {
      {std::nullopt, "3D/3dmodel.model"},
      {rels(relationship("/Metadata/thumbnail.png", "http://x/thumbnail")), "3D/3dmodel.model"},
      {rels(relationship("/3D/other.model", MODEL_TYPE)), "3D/other.model"},
      {rels("<!-- c -->" + relationship("//3D/first.model", MODEL_TYPE) + relationship("/3D/second.model", MODEL_TYPE)),
       "3D/first.model"},
  };
  for (const Case& c : cases) {
    // The archive holds neither 3D/other.model nor 3D/first.model: root() is just the name found,
    // and opening does not ask whether the member exists.
    fixtures::Members members = {{"3D/3dmodel.model", "<model/>"}};
    if (c.rels_text) members.emplace_back("_rels/.rels", *c.rels_text);
    EXPECT_EQ(Package::from_bytes(make_zip(members)).root(), c.root);
  }
  const std::string no_target = rels("<Relationship Id=\"r\" Type=\"" + MODEL_TYPE + "\"/>");
  EXPECT_THROW(Package::from_bytes(make_zip({{"_rels/.rels", no_target}})), UserError);
}

TEST(Package, TreeCacheReadAndObjectIndex) {
  // Four objects give three keys: "1", whose later element replaces the first, "2", and the absent
  // id.
  const std::string model = fixtures::model(
      "<object id=\"1\" name=\"first\"/><object id=\"2\"/><object id=\"1\" name=\"later\"/><object/>", "");
  Package pkg = Package::from_bytes(make_zip({{"3D/3dmodel.model", model}}), "mem.3mf");
  EXPECT_EQ(pkg.path(), "mem.3mf");
  // Compares element pointers: equal ones mean that both spellings reached the same cached tree,
  // not two parses of it.
  EXPECT_EQ(pkg.tree("/3D/3dmodel.model"), pkg.tree("3D/3dmodel.model"));
  EXPECT_TRUE(pkg.parsed("3D/3dmodel.model"));
  // Unlike tree, read takes the name exactly as given, so the slash makes it miss.
  EXPECT_FALSE(pkg.read("/3D/3dmodel.model"));
  EXPECT_EQ(pkg.read("3D/3dmodel.model"), model);
  const ObjectIndex& index = pkg.objects("/3D/3dmodel.model");
  EXPECT_EQ(&index, &pkg.objects("3D/3dmodel.model"));
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(attribute(index.at("1"), "name"), "later");
  EXPECT_TRUE(index.count(std::nullopt));
}

TEST(Package, ErrorsGiveSentences) {
  struct Case {
    std::string bytes;
    std::string member;
    std::string expected;
  };
  const std::string bad_xml = "<model xmlns=\"" + std::string(CORE) + "\">\n<resources>\n<object id=\"1\" id=\"2\"/>\n</resources></model>";
  // The first case already throws while opening, so its member stays empty and unused.
  const std::vector<Case> cases = {
      {"this is not a zip file", "", "This file is not a 3MF: it is not a zip archive; re-export it from your slicer"},
      {make_zip({{"a.txt", "x"}}), "3D/3dmodel.model",
       "This 3MF has no member 3D/3dmodel.model, which it refers to; re-export it from your slicer"},
      {make_zip({{"3D/3dmodel.model", bad_xml}}), "3D/3dmodel.model",
       "This 3MF's member 3D/3dmodel.model is not well-formed XML (line 3: Attribute id redefined); re-export it from "
       "your slicer"},
      {make_zip({{"3D/3dmodel.model", "<model xmlns=\"" + std::string(CORE) + "\"/>"}}), "objects",
       "This 3MF's model 3D/3dmodel.model has no resources; re-export it from your slicer"},
  };
  for (const Case& c : cases) {
    try {
      Package pkg = Package::from_bytes(c.bytes);
      // Here "objects" is a marker that selects the index call, not a member name.
      if (c.member == "objects") pkg.objects("3D/3dmodel.model");
      else pkg.tree(c.member);
      ADD_FAILURE() << c.expected;
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
}

// A pipe or a device named like a 3MF is refused at once: it would block, or never end.
TEST(Package, OnlyRegularFilesAreOpened) {
  const std::string pipe = testing::TempDir() + "package_pipe.3mf";
  // A pipe left by an earlier run would make mkfifo fail.
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    try {
      Package pkg{std::filesystem::path(path)};
      ADD_FAILURE() << path << " opened";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Package{std::filesystem::path(testing::TempDir())}, FileError);
  EXPECT_THROW(Package{std::filesystem::path(testing::TempDir() + "no_such.3mf")}, MissingPathError);
}

// An entity that would expand a billion times, and any other document type declaration, are
// refused before anything is expanded.
TEST(PackageHardening, DocumentTypeDeclarationsAreRefused) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE model [\n<!ENTITY a0 \"ha\">\n";
  // Each entity holds ten references to the one before: a1 stands for 10 copies of "ha", a2 for
  // 100, and a9 for 10^9.
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<model xmlns=\"" + std::string(CORE) + "\"><resources>&a9;</resources></model>";
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE model SYSTEM \"file:///etc/passwd\"><model/>";
  for (const std::string& text : {laughs, external}) {
    // The time limit catches a parser that expands the entities first and refuses the document
    // afterwards, which the sentence alone would not show.
    const auto start = std::chrono::steady_clock::now();
    Package pkg = Package::from_bytes(make_zip({{"3D/3dmodel.model", text}}));
    try {
      pkg.tree("3D/3dmodel.model");
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()),
                "This 3MF's member 3D/3dmodel.model carries a document type declaration, which a 3MF never needs; "
                "re-export it from your slicer");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(PackageHardening, InflateCapsAreCountedWhileInflating) {
  const std::string zeros(8u << 20, '\0');
  const std::string bytes = make_zip({{"a.bin", zeros}, {"b.bin", std::string(3u << 20, '\0')}});
  // 11 MiB of zeros pack into under 100000 bytes, so the size of the archive gives no hint of what
  // comes out.
  ASSERT_LT(bytes.size(), 100000u);
  Package member_cap = Package::from_bytes(bytes, "", ZipLimits{1u << 20, 64u << 20});
  try {
    member_cap.read("a.bin");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "This 3MF's member a.bin unpacks to more than 1 MiB, too large to open");
  }
  // The member limit of 16 MiB lets both through; the package limit does not. a.bin brings the
  // count to 8 MiB, and the 3 MiB of b.bin would make 11, above the limit of 10.
  Package package_cap = Package::from_bytes(bytes, "", ZipLimits{16u << 20, 10u << 20});
  EXPECT_EQ(package_cap.read("a.bin")->size(), zeros.size());
  EXPECT_THROW(package_cap.read("b.bin"), UserError);
}

TEST(PackageHardening, ChecksumFailureIsAnError) {
  // The run of letters must lie unpacked in the archive, which the ASSERT below confirms. Changing
  // one letter in its middle leaves the zip structure intact, so the package still opens and the
  // checksum alone gives the damage away.
  std::string bytes = make_zip({{"3D/3dmodel.model", std::string(1000, 'a')}}, true);
  const std::size_t at = bytes.find(std::string(1000, 'a'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 500] = 'b';
  Package pkg = Package::from_bytes(bytes);
  try {
    pkg.read("3D/3dmodel.model");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "This 3MF's member 3D/3dmodel.model is damaged (it fails its checksum); re-export it from your slicer");
  }
}

}  // namespace
}  // namespace wexbay::model_files
