#!/usr/bin/env python3
"""Runs a script-test bundle of this folder with a loopback download server.

    run_with_server.py HOST CASE

Starts tests/fixtures/network/download_server.py over a temporary folder that
holds the image fixtures (under "image/") and the bundle's own "served/"
folder, puts the server's files URL ("http://127.0.0.1:<port>/files/") into
"server.txt" of a copy of the bundle, and hands that copy to
../run_script_test.py, whose rules apply as for any script test.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    host, case = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "..", "..", "fixtures")
    with tempfile.TemporaryDirectory(prefix="downloader-script-") as tmp:
        served = os.path.join(tmp, "served")
        shutil.copytree(os.path.join(fixtures, "image"), os.path.join(served, "image"))
        if os.path.isdir(os.path.join(case, "served")):
            shutil.copytree(os.path.join(case, "served"), served, dirs_exist_ok=True)
        server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(fixtures, "network", "download_server.py"), "--root", served],
            stdout=subprocess.PIPE)
        try:
            line = server.stdout.readline().decode()
            port = int(line.split()[1])
            bundle = os.path.join(tmp, os.path.basename(case.rstrip("/")))
            shutil.copytree(case, bundle, ignore=shutil.ignore_patterns("served"))
            with open(os.path.join(bundle, "server.txt"), "w") as f:
                f.write("http://127.0.0.1:%d/files/" % port)
            return subprocess.call(["/usr/bin/python3", os.path.join(here, "..", "run_script_test.py"), host, bundle])
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
