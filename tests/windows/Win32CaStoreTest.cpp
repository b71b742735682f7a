// Which certificate authorities the Windows build trusts: the Windows
// certificate store and the build's extra CA, both at once, as the Linux
// build trusts its system folder and the extra CA. The test's CA goes into
// the user's Root store of this run's own Wine (private-wine.sh), so no
// other test sees it.
#include "ByteData.h"
#include "HttpDownload.h"
#include "NginxServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <vector>

namespace {

// Adds the PEM certificate in `path` to the current user's Root store.
void TrustInWindowsStore(const std::string& path) {
  const std::string pem = mt::ReadFile(path);
  DWORD size = 0;
  ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                   nullptr, &size, nullptr, nullptr));
  std::vector<BYTE> der(size);
  ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                   der.data(), &size, nullptr, nullptr));
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(root, nullptr);
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  ASSERT_TRUE(added) << GetLastError();
}

TEST(Win32CaStore, WindowsStoreAndExtraCaAreBothTrusted) {
  mt::TempDir dir;
  mt::MakeTestCa(dir / "public");  // stands for a public CA of the Windows store
  mt::MakeTestCa(dir / "unknown");
  TrustInWindowsStore(dir / "public/ca.crt");

  mt::NginxServer byPublicCa(mt::WithCertificate(dir / "public/server"));
  mt::NginxServer byExtraCa;
  mt::NginxServer byUnknownCa(mt::WithCertificate(dir / "unknown/server"));
  byPublicCa.Put("f", "public");
  byExtraCa.Put("f", "extra");
  byUnknownCa.Put("f", "x");

  CkByteData out;
  HttpDownload dl;
  ASSERT_TRUE(dl.Get(0, byPublicCa.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_EQ(mt::Bytes(out), "public");
  ASSERT_TRUE(dl.Get(0, byExtraCa.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_EQ(mt::Bytes(out), "extra");
  // And a CA in neither place is not.
  EXPECT_FALSE(dl.Get(0, byUnknownCa.HttpsUrl("/f").c_str(), out, 0));
}

}  // namespace
