#!/usr/bin/env python3
"""Runs a hot-update script-test bundle of this folder with a loopback server.

    run_with_server.py HOST CASE

Starts tests/fixtures/network/download_server.py over a temporary folder and
makes the release the bundles update to (version "2.0"): thirty small text
assets "t00.txt".."t29.txt", "b.txt" (text "bee"), "dir/c.txt" (text "sea")
and the compressed asset "pack" ("pack.zip" holding "z/" and "z/inner.txt"
with the text "inner"), under "pkg/", with "project.manifest" and
"version.manifest" beside them. A copy of the bundle gets "app.manifest" (the
shipped release "1.0" with the server's URLs) and "server.txt" (the files
URL), and goes to ../run_script_test.py, whose rules apply as for any script
test.
"""
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


def make_release(served, files_url):
    assets = {}

    def put(key, path, data, compressed=False):
        full = os.path.join(served, "pkg", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        entry = {"path": path, "md5": hashlib.md5(data).hexdigest(), "size": len(data)}
        if compressed:
            entry["compressed"] = True
        assets[key] = entry

    for i in range(30):
        put("t%02d.txt" % i, "t%02d.txt" % i, ("text %d\n" % i).encode() * 50)
    put("b.txt", "b.txt", b"bee")
    put("dir/c.txt", "dir/c.txt", b"sea")
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("z/", b"")
        z.writestr("z/inner.txt", b"inner")
    put("pack", "pack.zip", archive.getvalue(), compressed=True)

    def manifest(version, with_assets):
        m = {"packageUrl": files_url + "pkg/",
             "remoteManifestUrl": files_url + "project.manifest",
             "remoteVersionUrl": files_url + "version.manifest",
             "version": version}
        if with_assets:
            m["assets"] = assets
            m["searchPaths"] = ["res"]
        return json.dumps(m, indent=2)

    with open(os.path.join(served, "project.manifest"), "w") as f:
        f.write(manifest("2.0", True))
    with open(os.path.join(served, "version.manifest"), "w") as f:
        f.write(manifest("2.0", False))
    return manifest("1.0", False).replace('"version": "1.0"', '"version": "1.0",\n  "assets": {}')


def main():
    host, case = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "..", "..", "fixtures")
    with tempfile.TemporaryDirectory(prefix="hotupdate-script-") as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(fixtures, "network", "download_server.py"), "--root", served],
            stdout=subprocess.PIPE)
        try:
            port = int(server.stdout.readline().decode().split()[1])
            files_url = "http://127.0.0.1:%d/files/" % port
            shipped = make_release(served, files_url)
            bundle = os.path.join(tmp, os.path.basename(case.rstrip("/")))
            shutil.copytree(case, bundle)
            with open(os.path.join(bundle, "server.txt"), "w") as f:
                f.write(files_url)
            with open(os.path.join(bundle, "app.manifest"), "w") as f:
                f.write(shipped)
            return subprocess.call(["/usr/bin/python3", os.path.join(here, "..", "run_script_test.py"), host, bundle])
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
