#!/usr/bin/python3
"""Test stand-in for the license generator, installed in the test layout as
Utilities/Windows/LicenseGenerator.exe. Never shipped.

Takes exactly
  --license_file F --license_type T --fwkey_file K --devpubkey_file P
  --license_version V --nonce_iv_file N
in this order, writes a license file F derived from the inputs and reports
on its error output, as the real generator's logging does:
  "ERROR:root:[GEN_LIC] Generating license using ECIES" + CR LF

Knobs (environment):
  LICENSE_STANDIN_RECORD  file that gets one JSON line per run: the
                          arguments and whether standard input was closed
  LICENSE_STANDIN_MODE    "no-line" (license, other text only), "no-file"
                          (success line, no license), "lf-only" (success
                          line ended by LF alone)
  LICENSE_STANDIN_SAY     a line printed on standard output before the rest
"""
import hashlib
import os
import sys

# The shared run record lies beside the script.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_run  # noqa: E402

FLAGS = ["--license_file", "--license_type", "--fwkey_file", "--devpubkey_file",
         "--license_version", "--nonce_iv_file"]
SUCCESS = b"ERROR:root:[GEN_LIC] Generating license using ECIES"


def main(argv):
    standin_run.record("LICENSE_STANDIN_RECORD", argv)
    if len(argv) != 12 or argv[0::2] != FLAGS:
        sys.stderr.write("usage: LicenseGenerator %s\n" % " ".join(f + " <value>" for f in FLAGS))
        return 2
    values = dict(zip(argv[0::2], argv[1::2]))
    digest = hashlib.sha256()
    for flag in ("--fwkey_file", "--devpubkey_file", "--nonce_iv_file"):
        try:
            with open(values[flag], "rb") as source:
                digest.update(source.read())
        except OSError:
            sys.stderr.write("error: cannot read %s\n" % values[flag])
            return 1
    mode = os.environ.get("LICENSE_STANDIN_MODE", "")
    if os.environ.get("LICENSE_STANDIN_SAY"):
        sys.stdout.write(os.environ["LICENSE_STANDIN_SAY"] + "\n")
    sys.stdout.write("License generator stand-in\n")
    sys.stdout.flush()
    if mode != "no-file":
        with open(values["--license_file"], "wb") as out:
            out.write(b"LICENSE type=%s version=%s\n" % (values["--license_type"].encode(),
                                                          values["--license_version"].encode()))
            out.write(digest.digest())
    if mode == "no-line":
        sys.stderr.write("INFO:root:license written\n")
    else:
        sys.stderr.buffer.write(SUCCESS + (b"\n" if mode == "lf-only" else b"\r\n"))
    sys.stderr.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
