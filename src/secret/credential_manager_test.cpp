// The Credential Manager item layout, read back with the system's own calls.
#include "secret/credential_manager.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "secret/test_keyring.h"

namespace kavelo::secret {
namespace {

TEST(CredentialManager, OneGenericCredentialPerItem) {
  auto items = NewCredentialManagerBackend();
  // The backend does not check names against ValidName, so a name with '#' goes straight through.
  const std::string name = TestName("layout#0");
  Bytes value(2000);
  // Wraps modulo 256 and so runs through every byte value, zero included: a blob cut at a zero
  // byte would show.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 13);
  ASSERT_FALSE(items->write(name, value));

  // Spelled out instead of taken from kCredentialPrefix, so that a changed prefix, which would
  // orphan stored credentials, fails here.
  std::wstring target = L"cloud.morvani.kavelo/";
  for (char c : name) target += static_cast<wchar_t>(c);
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_STREQ(cred->UserName, L"Kavelo");
  EXPECT_EQ(Bytes(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize), value);
  CredFree(cred);

  auto got = items->read(name);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, value);
  ASSERT_FALSE(items->write(name, {}));  // an empty item is an item
  // The fallback differs from the expected value, so an error cannot pass for an empty item.
  EXPECT_EQ(items->read(name).value_or(Bytes{1}), Bytes{});

  ASSERT_FALSE(items->remove(name));
  EXPECT_FALSE(items->remove(name)) << "removing a missing item succeeds";
  auto gone = items->read(name);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ErrNotFound);
}

TEST(CredentialManager, NewOSIsTheChunkedStoreOverIt) {
  auto store = NewOS();
  ASSERT_TRUE(store);
  const std::string name = TestName("os");
  auto ctx = Context::Background();
  Bytes big(5000, 0x5a);  // three chunks
  ASSERT_FALSE((*store)->Set(ctx, name, big));
  auto listed = TestCollectionItems();
  ASSERT_TRUE(listed);
  // The three chunks and one further item.
  EXPECT_EQ(listed->size(), 4u);
  EXPECT_EQ((*store)->Get(ctx, name).value_or(Bytes{}), big);
  ASSERT_FALSE((*store)->Delete(ctx, name));
  // A failed listing becomes {"?"}, which is not empty, so it fails the check too.
  EXPECT_TRUE(TestCollectionItems().value_or(std::vector<std::string>{"?"}).empty());
}

}  // namespace
}  // namespace kavelo::secret
