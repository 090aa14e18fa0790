"""Lays out wheels as a PEP 503 simple repository that any static file server
can serve: OUT/index.html lists the projects, OUT/<project>/index.html links
each wheel with its SHA-256, and the wheels lie beside their project's page.

Usage: simple_index.py WHEEL_FOLDER OUT
"""
import hashlib
import html
import os
import re
import shutil
import sys


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def page(title, links):
    anchors = "\n".join('<a href="%s">%s</a><br>' % (html.escape(href), html.escape(text)) for href, text in links)
    return "<!DOCTYPE html>\n<html><head><title>%s</title></head><body>\n%s\n</body></html>\n" % (
        html.escape(title), anchors)


def main(source, out):
    projects = {}
    for name in sorted(os.listdir(source)):
        if name.endswith(".whl"):
            projects.setdefault(normalized(name.split("-", 1)[0]), []).append(name)
    os.makedirs(out)
    for project, wheels in projects.items():
        folder = os.path.join(out, project)
        os.makedirs(folder)
        links = []
        for wheel in wheels:
            shutil.copyfile(os.path.join(source, wheel), os.path.join(folder, wheel))
            links.append(("%s#sha256=%s" % (wheel, sha256_of(os.path.join(folder, wheel))), wheel))
        with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as stream:
            stream.write(page("Links for " + project, links))
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as stream:
        stream.write(page("Simple index", [(project + "/", project) for project in sorted(projects)]))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: simple_index.py WHEEL_FOLDER OUT")
    main(sys.argv[1], sys.argv[2])
