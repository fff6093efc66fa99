#!/usr/bin/python3
"""Quality benchmark: degrades real photographs, lets quilmo and the peers' automatic corrections
repair them, and measures how close each result comes to the original (CIEDE2000 and PSNR).

Usage: quality.py --quilmo PROGRAM --cache DIR [--half tuning|held-out|both] [--jobs N] IMAGE...
(called by bench/quality.sh)

The photos are named after their file (a wallpaper after its folder), sorted by name and split once:
the first, third, fifth ... photo is in the tuning half, the others in the held-out half. Corrections
are chosen and tuned on the tuning half only; the held-out half tells how they hold on photos they
were never tuned on.

The cache folder keeps the originals (scaled to a long side of at most 1,024), the degraded inputs, the
peers' results and the scores of everything but quilmo, so that a run after a change of the engine only
repairs and scores again what quilmo gives. quilmo runs on the degraded files with its default
parameters and saving on (-s), in a fresh folder each time.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from skimage import color, io, metrics

# Linear-light gains of the two colour casts: a warm (tungsten-like) and a cool (shade-like) one.
CASTS = {"warm": (1.0, 0.80, 0.55), "cool": (0.62, 0.84, 1.0)}
LONG_SIDE = 1024
# One thread per tool: the photos run in parallel already.
os.environ.update(MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
CONVERT = "/usr/bin/convert"


def srgb_to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def under_exposed(img):
    return linear_to_srgb(srgb_to_linear(img) * 0.35)


def cast(img, kind):
    return linear_to_srgb(srgb_to_linear(img) * np.array(CASTS[kind]))


def flat(img):
    return 0.2 + 0.55 * img


DEGRADATIONS = {
    "under-exposure": lambda img, i: under_exposed(img),
    "colour cast": lambda img, i: cast(img, "warm" if i % 2 == 0 else "cool"),
    "flat contrast": lambda img, i: flat(img),
    "combined": lambda img, i: flat(cast(under_exposed(img), "cool" if i % 2 == 0 else "warm")),
}
KINDS = ["none"] + list(DEGRADATIONS)

PEERS = {
    "IM -normalize": [CONVERT, "{i}", "-normalize", "{o}"],
    "IM -auto-level -auto-gamma": [CONVERT, "{i}", "-auto-level", "-auto-gamma", "{o}"],
    "GM -normalize": ["gm", "convert", "{i}", "-normalize", "{o}"],
    "aaphoto -a": None,  # run by run_aaphoto: it names its result itself
}
PEER_TAGS = {peer: "peer%d" % n for n, peer in enumerate(PEERS)}


def load_rgb(path):
    img = io.imread(path)
    if img.dtype != np.uint8:
        img = (img / np.iinfo(img.dtype).max * 255).round().astype(np.uint8)
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=2)
    return img[:, :, :3]


def photo_name(path):
    parts = path.split(os.sep)
    if "wallpapers" in parts and "contents" in parts:  # plasma-workspace-wallpapers: <name>/contents/...
        return parts[parts.index("contents") - 1]
    return os.path.splitext(os.path.basename(path))[0].replace("-lzw", "")


def run_aaphoto(source, out):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "in.png")
        shutil.copyfile(source, copy)
        subprocess.run(["aaphoto", "-a", "--png", "-s", "-t1", copy], check=True, stdout=subprocess.DEVNULL)
        shutil.move(os.path.join(tmp, "in_new.png"), out)


def scores(original, result, original_lab):
    de_map = color.deltaE_ciede2000(original_lab, color.rgb2lab(result))
    same = np.array_equal(original, result)
    psnr = 99.0 if same else metrics.peak_signal_noise_ratio(original, result, data_range=255)
    return float(de_map.mean()), float(psnr)


def prepare(job):
    """Scales one original, writes its degraded inputs and the peers' results (whatever is missing)
    and scores the degraded inputs and the peers' results; returns {(kind, method): scores}."""
    source, name, index, cache, cached = job
    original_path = os.path.join(cache, "originals", name + ".png")
    if not os.path.exists(original_path):
        subprocess.run([CONVERT, source, "-resize", "%dx%d>" % (LONG_SIDE, LONG_SIDE), "-depth", "8",
                        "-colorspace", "sRGB", "-type", "TrueColor", "PNG24:" + original_path + ".tmp"], check=True)
        os.replace(original_path + ".tmp", original_path)
    original = load_rgb(original_path)
    original_lab = None
    result = {}
    for kind in KINDS:
        dpath = degraded_path(cache, name, kind)
        if not os.path.exists(dpath):
            img = original if kind == "none" else (
                DEGRADATIONS[kind](original / 255.0, index) * 255).round().clip(0, 255).astype(np.uint8)
            io.imsave(dpath + ".tmp.png", img, check_contrast=False)
            os.replace(dpath + ".tmp.png", dpath)
        outputs = {"degraded": dpath}
        for peer, command in PEERS.items():
            out = os.path.join(cache, "peers", "%s_%s_%s.png" % (name, kind.replace(" ", "-"), PEER_TAGS[peer]))
            if not os.path.exists(out):
                if command is None:
                    run_aaphoto(dpath, out + ".tmp.png")
                else:
                    subprocess.run([c.replace("{i}", dpath).replace("{o}", "PNG24:" + out + ".tmp.png")
                                    for c in command], check=True)
                os.replace(out + ".tmp.png", out)
            outputs[peer] = out
        for method, out in outputs.items():
            key = "%s|%s|%s" % (name, kind, method)
            if key in cached:
                result[key] = cached[key]
                continue
            if original_lab is None:
                original_lab = color.rgb2lab(original)
            result[key] = scores(original, load_rgb(out), original_lab)
    return result


def degraded_path(cache, name, kind):
    return os.path.join(cache, "inputs", "%s_%s.png" % (name, kind.replace(" ", "-")))


def score_quilmo(job):
    name, kind, original_path, out = job
    original = load_rgb(original_path)
    return "%s|%s|quilmo" % (name, kind), scores(original, load_rgb(out), color.rgb2lab(original))


def run_quilmo(program, inputs, folder, jobs):
    """Runs quilmo on copies of the inputs in `jobs` processes of one engine thread each; returns the
    result file of each input."""
    shutil.rmtree(folder, ignore_errors=True)
    chunks = [inputs[k::jobs] for k in range(jobs)]
    processes = []
    results = {}
    for k, chunk in enumerate(chunks):
        if not chunk:
            continue
        sub = os.path.join(folder, str(k))
        os.makedirs(sub)
        copies = []
        for path in chunk:
            copy = os.path.join(sub, os.path.basename(path))
            os.link(path, copy) if os.stat(path).st_dev == os.stat(sub).st_dev else shutil.copyfile(path, copy)
            copies.append(copy)
            results[path] = copy[:-4] + "_quilmo.png"
        # A parameter file that does not exist yet: the program writes its defaults there and uses them.
        env = dict(os.environ, QUILMO_THREADS="1")
        processes.append(subprocess.Popen([program, "-p", os.path.join(sub, "defaults.ini"), "-s", "-f"] + copies,
                                          cwd=sub, env=env, stdout=subprocess.DEVNULL))
    for p in processes:
        if p.wait() != 0:
            raise SystemExit("quilmo failed with status %d" % p.returncode)
    return results


def report(title, names, totals):
    methods = ["quilmo"] + list(PEERS)
    print("== %s: %d photos" % (title, len(names)))
    print("%-16s %-28s %8s %8s %8s" % ("degradation", "method", "dE00", "PSNR", "worse"))
    summary, worse_total = [], {m: 0 for m in methods}
    wins = 0
    for kind in KINDS:
        best_peer = None
        base = [totals["%s|%s|degraded" % (n, kind)][0] for n in names]
        for method in ["degraded"] + methods:
            rows = np.array([totals["%s|%s|%s" % (n, kind, method)] for n in names])
            de, psnr = rows.mean(axis=0)
            worse = "" if method == "degraded" or kind == "none" else str(int((rows[:, 0] > np.array(base)).sum()))
            if worse:
                worse_total[method] += int(worse)
            print("%-16s %-28s %8.2f %8.2f %8s" % (kind, method, de, psnr, worse))
            if method in PEERS and (best_peer is None or de < best_peer[1]):
                best_peer = (method, de)
        ours = np.mean([totals["%s|%s|quilmo" % (n, kind)][0] for n in names])
        wins += ours <= 0.9 * best_peer[1]
        summary.append("%s %.2f vs %.2f (%+.0f%%)" % (kind, ours, best_peer[1], 100.0 * (ours / best_peer[1] - 1)))
        worst = sorted(names, key=lambda n: -totals["%s|%s|quilmo" % (n, kind)][0])[:5]
        print("  worst for quilmo: " + ", ".join(
            "%s %.2f (input %.2f, best peer %.2f)" % (
                n, totals["%s|%s|quilmo" % (n, kind)][0], totals["%s|%s|degraded" % (n, kind)][0],
                min(totals["%s|%s|%s" % (n, kind, p)][0] for p in PEERS)) for n in worst))
        print()
    print("repairs further from the original than their input (%d): %s" % (
        len(names) * len(DEGRADATIONS), ", ".join("%s %d" % (m, worse_total[m]) for m in methods)))
    print("QUALITY %s: mean dE00 quilmo vs best peer: %s; quilmo at least 10%% better in %d of %d rows"
          % (title, "; ".join(summary), wins, len(KINDS)))
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quilmo", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--half", default="both", choices=["tuning", "held-out", "both"])
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    for sub in ("originals", "inputs", "peers"):
        os.makedirs(os.path.join(args.cache, sub), exist_ok=True)

    photos = sorted(((photo_name(p), p) for p in args.images), key=lambda item: item[0].lower())
    if len({n for n, _ in photos}) != len(photos):
        raise SystemExit("two photos share a name")
    halves = {"tuning": [n for i, (n, _) in enumerate(photos) if i % 2 == 0],
              "held-out": [n for i, (n, _) in enumerate(photos) if i % 2 == 1]}
    wanted = set(n for half in (["tuning", "held-out"] if args.half == "both" else [args.half])
                 for n in halves[half])
    index = {n: i for i, (n, _) in enumerate(photos)}

    score_file = os.path.join(args.cache, "scores.json")
    cached = json.load(open(score_file)) if os.path.exists(score_file) else {}
    totals = {}
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        for result in pool.map(prepare, [(p, n, index[n], args.cache, cached) for n, p in photos if n in wanted]):
            totals.update(result)
        cached.update(totals)
        with open(score_file + ".tmp", "w") as f:
            json.dump(cached, f)
        os.replace(score_file + ".tmp", score_file)

        inputs = [degraded_path(args.cache, n, k) for n, _ in photos if n in wanted for k in KINDS]
        outputs = run_quilmo(args.quilmo, inputs, os.path.join(args.cache, "run"), args.jobs)
        jobs = [(n, k, os.path.join(args.cache, "originals", n + ".png"), outputs[degraded_path(args.cache, n, k)])
                for n, _ in photos if n in wanted for k in KINDS]
        for key, score in pool.map(score_quilmo, jobs):
            totals[key] = score

    if os.environ.get("QUALITY_DUMP"):
        json.dump(totals, open(os.environ["QUALITY_DUMP"], "w"))
    for half in ("tuning", "held-out"):
        if args.half in (half, "both"):
            report(half + " half", halves[half], totals)
    return 0


if __name__ == "__main__":
    sys.exit(main())
