#include "cert_builder.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <stdexcept>

namespace test_certs {
namespace {

void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

std::string take(gnutls_datum_t& d) {
  std::string s(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  return s;
}

}  // namespace

Built build(const Options& o) {
  gnutls_x509_privkey_t key;
  check(gnutls_x509_privkey_init(&key), "key init");
  switch (o.key) {
    case KeyType::P256:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0), "keygen");
      break;
    case KeyType::P384:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0), "keygen");
      break;
    case KeyType::Rsa2048:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_RSA, 2048, 0), "keygen");
      break;
  }
  gnutls_x509_crt_t crt;
  check(gnutls_x509_crt_init(&crt), "crt init");
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  const unsigned char serial[] = {0x01, 0x02};
  check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
  check(gnutls_x509_crt_set_activation_time(crt, o.not_before), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, o.not_after), "expiration");
  if (!o.raw_common_name.empty()) {
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 1, o.raw_common_name.data(),
                                        static_cast<unsigned>(o.raw_common_name.size())), "raw cn");
  } else if (o.common_name) {
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, o.common_name->data(),
                                        static_cast<unsigned>(o.common_name->size())), "cn");
  } else {
    const std::string org = "Tessaron";
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_ORGANIZATION_NAME, 0, org.data(), static_cast<unsigned>(org.size())), "o");
  }
  const unsigned char ip[] = {192, 0, 2, 7};
  const std::string email = "tablet@example.org";
  switch (o.alt_names) {
    case AltNames::None:
      break;
    case AltNames::Empty: {
      const unsigned char empty_sequence[] = {0x30, 0x00};
      check(gnutls_x509_crt_set_extension_by_oid(crt, "2.5.29.17", empty_sequence, sizeof empty_sequence, 0), "empty san");
      break;
    }
    case AltNames::DnsOnly:
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, o.dns_name.data(), static_cast<unsigned>(o.dns_name.size()),
                                                 GNUTLS_FSAN_SET), "san");
      break;
    case AltNames::IpThenDns:
    case AltNames::EmailThenDns:
      if (o.alt_names == AltNames::IpThenDns)
        check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, ip, sizeof ip, GNUTLS_FSAN_SET), "ip san");
      else
        check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_RFC822NAME, email.data(), static_cast<unsigned>(email.size()),
                                                   GNUTLS_FSAN_SET), "email san");
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, o.dns_name.data(), static_cast<unsigned>(o.dns_name.size()),
                                                 GNUTLS_FSAN_APPEND), "dns san");
      break;
  }
  check(gnutls_x509_crt_set_key(crt, key), "set key");
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");

  Built out;
  gnutls_datum_t d;
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d), "export der");
  const std::string der = take(d);
  out.der.assign(der.begin(), der.end());
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &d), "export pem");
  out.pem = take(d);
  check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d), "export key");
  out.key_pkcs8_pem = take(d);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return out;
}

std::vector<std::uint8_t> sign_sha256(std::string_view key_pkcs8_pem, std::span<const std::uint8_t> content) {
  gnutls_privkey_t key;
  check(gnutls_privkey_init(&key), "privkey init");
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pkcs8_pem.data())), static_cast<unsigned>(key_pkcs8_pem.size())};
  check(gnutls_privkey_import_x509_raw(key, &pem, GNUTLS_X509_FMT_PEM, nullptr, 0), "privkey import");
  gnutls_datum_t data{const_cast<unsigned char*>(content.data()), static_cast<unsigned>(content.size())};
  gnutls_datum_t sig;
  check(gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &sig), "sign data");
  std::vector<std::uint8_t> out(sig.data, sig.data + sig.size);
  gnutls_free(sig.data);
  gnutls_privkey_deinit(key);
  return out;
}

}  // namespace test_certs
