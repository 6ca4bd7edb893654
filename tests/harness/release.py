"""What the release command's tests share: inputs for scripts/make_disc.sh,
throwaway certificates, and ways to read a folder and an image."""

import hashlib
import os
import re
import shutil
import stat
import subprocess

from harness.wine_case import fail, fail_in  # noqa: F401 (fail_in: for the release tests)
from harness.wine_session import ROOT

MAKE_DISC = ROOT / "scripts" / "make_disc.sh"


def make_disc(folder, *args, env=None, umask=None):
    """make_disc.sh run from `folder`, its output and errors kept beside it
    in FOLDER.out and FOLDER.err. Returns (status, stderr's text)."""
    name = folder.name
    with open(folder.parent / f"{name}.out", "wb") as out, open(folder.parent / f"{name}.err", "wb") as err:
        status = subprocess.run([str(MAKE_DISC), *map(str, args)], cwd=folder, env=env,
                                umask=-1 if umask is None else umask, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err).returncode
    return status, (folder.parent / f"{name}.err").read_text(errors="replace")


def release_env(**settings):
    """Our environment without what would steer make_disc.sh, plus settings
    (a value of None takes the variable away)."""
    env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "SIGN_PASSWORD")}
    for key, value in settings.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = str(value)
    return env


def make_installers(folder, fake_installer):
    """en.exe and ja.exe, two distinct Windows programs (the Japanese one has
    a byte more), so a swap or a mix-up shows."""
    shutil.copyfile(fake_installer, folder / "en.exe")
    shutil.copyfile(fake_installer, folder / "ja.exe")
    with open(folder / "ja.exe", "ab") as japanese:
        japanese.write(b"J")


def _openssl(folder, what, *args, env=None):
    with open(folder / "openssl.log", "ab") as log:
        if subprocess.run(["openssl", *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          stdout=log, stderr=log).returncode:
            fail(f"openssl could not {what} (see {folder / 'openssl.log'})")


CODE_SIGNING = ("keyUsage=critical,digitalSignature", "extendedKeyUsage=codeSigning")


def make_certificate(folder, name, password, issuer=None, purpose="codeSigning"):
    """A throwaway code-signing certificate, folder/NAME.pem, and
    folder/NAME.pfx with its key under `password`. Self-signed without
    issuer; otherwise issued by folder/ISSUER.pem and .key, and the PFX holds
    the certificate alone, without its issuer. `purpose`, for a self-signed
    one, replaces codeSigning as its extended key usage."""
    subject = f"/CN=Sorvel Test Signer {name}"
    if issuer is None:
        uses = ("keyUsage=critical,digitalSignature", f"extendedKeyUsage={purpose}")
        _openssl(folder, f"make the certificate {name}", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                 "-days", "2", "-subj", subject, *[a for use in uses for a in ("-addext", use)],
                 "-keyout", f"{name}.key", "-out", f"{name}.pem")
    else:
        (folder / f"{name}.ext").write_text("\n".join(CODE_SIGNING) + "\n")
        _openssl(folder, f"make a request for {name}", "req", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                 "-keyout", f"{name}.key", "-out", f"{name}.csr")
        _openssl(folder, f"issue the certificate {name}", "x509", "-req", "-in", f"{name}.csr", "-days", "2",
                 "-CA", f"{issuer}.pem", "-CAkey", f"{issuer}.key", "-CAcreateserial",
                 "-extfile", f"{name}.ext", "-out", f"{name}.pem")
    _openssl(folder, f"make {name}.pfx", "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem",
             "-out", f"{name}.pfx", "-passout", "env:PFX_PASSWORD", env=dict(os.environ, PFX_PASSWORD=password))


def make_ca(folder, name):
    """A throwaway certificate authority, folder/NAME.pem and .key."""
    _openssl(folder, f"make the authority {name}", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN=Sorvel Test CA {name}", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign", "-keyout", f"{name}.key", "-out", f"{name}.pem")


def entries(folder):
    """The names in a folder, in byte order."""
    return sorted(os.listdir(folder), key=os.fsencode)


def snapshot(folder):
    """A folder's whole state below it: names, kinds, modes, sizes, dates and
    contents of all it holds. Two equal snapshots mean nothing in it was
    written, added or removed (a sub-folder's date shows a temporary that
    came and went)."""
    state = []
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                try:
                    with open(path, "rb") as opened:
                        content = hashlib.sha256(opened.read()).hexdigest()
                except OSError as error:
                    content = error.strerror
            state.append((os.path.relpath(path, folder), stat.S_IFMT(info.st_mode),
                          oct(stat.S_IMODE(info.st_mode)), info.st_size, info.st_mtime_ns, content))
    return sorted(state, key=lambda entry: os.fsencode(entry[0]))


def snapshot_changes(before, after, limit=4):
    gone = [f"- {entry}" for entry in before if entry not in after]
    came = [f"+ {entry}" for entry in after if entry not in before]
    return " | ".join((gone + came)[:limit])


def files(folder):
    """Each file under a folder, by its path in it, with its bytes; and each
    folder, as None."""
    tree = {}
    for parent, dirs, names in os.walk(folder):
        for name in dirs:
            tree[os.path.relpath(os.path.join(parent, name), folder)] = None
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as opened:
                tree[os.path.relpath(path, folder)] = opened.read()
    return tree


def _xorriso(*args, env=None):
    return subprocess.run(["xorriso", "-no_rc", *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True).stdout


def image_listing(iso, file_system=None, env=None):
    """xorriso's `ls -l` of every node of the image: the fields before the
    name, and the name. file_system: norock (Joliet), nojoliet (Rock
    Ridge) or ecma119 (plain ISO 9660); xorriso's choice by default."""
    read_fs = ("-read_fs", file_system) if file_system else ()
    listing = []
    for line in _xorriso(*read_fs, "-indev", str(iso), "-find", "/", "-exec", "lsdl", env=env).splitlines():
        if "'" in line:
            head, _, name = line.partition("'")
            listing.append((head.split(), name.rstrip("'")))
    return sorted(listing, key=lambda node: os.fsencode(node[1]))


def image_tree(iso, file_system):
    """The image's tree as one of its file systems sees it: a line a node,
    its mode, owner and group ids, then its path."""
    return [f"{head[0]} {head[2]} {head[3]} {name}" for head, name in image_listing(iso, file_system)]


def image_extract(iso, folder):
    """The image's files as Rock Ridge gives them."""
    with open(f"{folder}.log", "wb") as log:
        if subprocess.run(["xorriso", "-no_rc", "-osirrox", "on", "-indev", str(iso), "-extract", "/", str(folder)],
                          stdin=subprocess.DEVNULL, stdout=log, stderr=log).returncode:
            fail(f"xorriso could not extract {iso} (see {folder}.log)")


def image_volume(iso, field):
    """A field of the image's primary volume descriptor, as xorriso names it
    ("Volume Id", "Creation Time", ...)."""
    found = re.search(rf"^{re.escape(field)} *: (.*)$", _xorriso("-indev", str(iso), "-pvd_info"), re.M)
    return found.group(1).strip() if found else None

