"""crypto_rows.py: the RSA and SM2 rows of the bench table (report.py).

Each row as report.py's ROWS: figure, what it measures, reference, what the
reference measures, goals. The RSA rows come per kernel the processor ran
(bench_crypto registers only those), each against OpenSSL in the same run;
the portable kernel against OpenSSL held to its code for processors without
ADX and BMI2 (bench/crypto_cold.sh)."""

RSA = "RSAEncrypt(modulusHex, messageHex): hex in, hex out, modulus parsed per call"
RSA_REF = ("OpenSSL's raw RSA public operation: EVP_PKEY_encrypt RSA_NO_PADDING, same bytes, "
           "context made once")
BN_REF = "OpenSSL's BN_mod_exp_mont, Montgomery context made once, same numbers"
NOADX = " (OpenSSL run with OPENSSL_ia32cap masking ADX, BMI1 and BMI2)"
ALGORITHMS = ["rsa-pkcs1", "rsa-keyou", "sm2", "rsa-rc4", "rsa-pkcs1_with_rsa-rc4",
              "rsa-keyou_with_rsa-rc4", "sm2_with_rsa-rc4", "sm2_with_sm2"]
BITS = (1024, 2048, 4096)
# The goals of each kernel against OpenSSL's public operation, by modulus size.
KERNEL_GOALS = {
    "mulx": {1024: 1.1, 2048: 1.0, 4096: 1.0},
    "ifma": {1024: 0.75, 2048: 0.75, 4096: 0.75},
    "portable": {1024: 1.0, 2048: 1.0, 4096: 1.0},
}


def crypto_rows(present, engine_kernel):
    """The rows; present(name) tells whether a benchmark has a result (rows
    of kernels the processor cannot run are left out)."""
    rows = []
    engine_goals = KERNEL_GOALS.get(engine_kernel, KERNEL_GOALS["mulx"])
    for bits in BITS:
        rows.append(("RSAEncrypt/%d" % bits, RSA + "; the engine's kernel (%s)" % engine_kernel,
                     "OpenSSL_RSA_raw/%d" % bits, RSA_REF, {"max_ratio": engine_goals[bits]}))
    for kernel in ("mulx", "ifma", "portable"):
        name = "RSAEncrypt_%s" % kernel
        if not present("%s/1024" % name):
            continue
        suffix = "_noadx" if kernel == "portable" else ""
        for bits in BITS:
            rows.append(("%s/%d" % (name, bits), RSA + "; arithmetic held to the %s kernel" % kernel,
                         "OpenSSL_RSA_raw%s/%d" % (suffix, bits),
                         RSA_REF + (NOADX if suffix else ""),
                         {"max_ratio": KERNEL_GOALS[kernel][bits]}))
            rows.append(("%s/%d" % (name, bits), None,
                         "OpenSSL_BN_mod_exp_mont%s/%d" % (suffix, bits),
                         BN_REF + (NOADX if suffix else ""),
                         {"max_ratio": KERNEL_GOALS[kernel][bits]}))
    rows += [
        ("qn_sm2_encrypt/32", "qn_sm2_encrypt, 32-byte message, the same key each call (steady)",
         "OpenSSL_SM2_encrypt/32", "OpenSSL's SM2: EVP_PKEY_encrypt with the same SM2 key and message",
         {"max_ratio": 0.3}),
        ("qn_sm2_encrypt_new_key/32", "qn_sm2_encrypt, 32-byte message, each call another of 64 keys",
         "OpenSSL_SM2_encrypt_new_key/32",
         "OpenSSL to a new key: EVP_PKEY_fromdata of the point, a context, EVP_PKEY_encrypt",
         {"max_ratio": 1.0}),
        ("qn_sm2_encrypt_key_comes_back/32",
         "qn_sm2_encrypt, the second call to a key, which makes the key's table (each time another key)",
         "OpenSSL_SM2_encrypt_new_key/32", None, {"max_us": 2000.0}),
        ("FirstSm2GetValue", "first SM2 getValue of a fresh process (new key; median of fresh runs)",
         "FirstOpenSslSm2Encrypt",
         "OpenSSL's first SM2 encryption of a fresh process: key from the point, context, encrypt",
         {"max_us": 2000.0}),
    ]
    for alg in ALGORITHMS:
        rows.append(("getValue/" + alg,
                     "PasswordProtecter::getValue, 15 characters, 2048-bit RSA / SM2 keys",
                     "OpenSSL_getValue_ops/" + alg,
                     "OpenSSL doing the same work: PKCS#1 v1.5 with its padding, Keyou filler + raw op, "
                     "RC4 envelope (random key, RC4, PKCS#1 key block), OpenSSL's SM2",
                     {"max_ratio": 1.05 if "rsa" in alg else 1.5}))
    return rows


def processor_lines(contexts):
    """Lines naming the processor, its flags that the kernels depend on and
    the kernel the engine picks (from bench_crypto's context)."""
    model, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "unknown":
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    wanted = ["bmi2", "adx", "avx2", "avx512f", "avx512ifma"]
    kernel = next((c["engine_kernel"] for c in contexts if "engine_kernel" in c), "not reported")
    return ["processor: %s; flags: %s" % (model, " ".join("%s=%s" % (w, "yes" if w in flags else "no")
                                                          for w in wanted)),
            "RSA kernel the engine picks: %s" % kernel]
