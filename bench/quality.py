#!/usr/bin/python3
"""Quality benchmark: degrades real photographs, lets quilmo and the peers' automatic corrections
repair them, and measures how close each result comes to the original (CIEDE2000, PSNR, SSIM).

Usage: quality.py --quilmo PROGRAM --work DIR IMAGE...   (called by bench/quality.sh)
The program runs once on all degraded files with its default parameters and saving on (-s), which
writes <name>_quilmo.png beside each.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

import numpy as np
from skimage import color, io, metrics

# Linear-light gains of the two colour casts: a warm (tungsten-like) and a cool (shade-like) one.
CASTS = {"warm": (1.0, 0.80, 0.55), "cool": (0.62, 0.84, 1.0)}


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

PEERS = {
    "IM -auto-level -auto-gamma": ["convert", "{i}", "-auto-level", "-auto-gamma", "{o}"],
    "IM -normalize": ["convert", "{i}", "-normalize", "{o}"],
    "GM -normalize": ["gm", "convert", "{i}", "-normalize", "{o}"],
}


def load_rgb(path):
    img = io.imread(path)
    if img.dtype != np.uint8:
        img = (img / np.iinfo(img.dtype).max * 255).round().astype(np.uint8)
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=2)
    return img[:, :, :3]


def scores(original, result, original_lab):
    de = color.deltaE_ciede2000(original_lab, color.rgb2lab(result)).mean()
    same = np.array_equal(original, result)
    psnr = 99.0 if same else metrics.peak_signal_noise_ratio(original, result, data_range=255)
    ssim = metrics.structural_similarity(original, result, channel_axis=2, data_range=255)
    return de, psnr, ssim


def evaluate(job):
    """Runs the peers on one degraded file and scores every result against the original."""
    original, kind, dpath = job
    outputs = {"degraded": dpath, "quilmo": dpath[:-4] + "_quilmo.png"}
    for number, (peer, command) in enumerate(PEERS.items()):
        out = dpath[:-4] + "_peer%d.png" % number
        subprocess.run([c.replace("{i}", dpath).replace("{o}", out) for c in command], check=True)
        outputs[peer] = out
    original_lab = color.rgb2lab(original)
    return [(kind, method, scores(original, load_rgb(out), original_lab)) for method, out in outputs.items()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quilmo", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    methods = ["quilmo"] + list(PEERS)
    kinds = ["none"] + list(DEGRADATIONS)
    totals = {(k, m): [] for k in kinds for m in methods + ["degraded"]}
    originals = {}
    jobs = []  # (name, kind, degraded path)
    for i, path in enumerate(args.images):
        name = os.path.splitext(os.path.basename(path))[0]
        img = load_rgb(path)
        originals[name] = img
        for kind in kinds:
            degraded = img if kind == "none" else (DEGRADATIONS[kind](img / 255.0, i) * 255).round().clip(0, 255).astype(np.uint8)
            dpath = os.path.join(args.work, "%s_%s.png" % (name, kind.replace(" ", "-")))
            io.imsave(dpath, degraded, check_contrast=False)
            jobs.append((name, kind, dpath))

    # A parameter file that does not exist yet: the program writes its defaults there and uses them.
    parameters = os.path.join(args.work, "defaults.ini")
    subprocess.run([args.quilmo, "-p", parameters, "-s", "-f"] + [d for _, _, d in jobs], cwd=args.work,
                   check=True, stdout=subprocess.DEVNULL)

    with concurrent.futures.ProcessPoolExecutor() as pool:
        for results in pool.map(evaluate, [(originals[name], kind, dpath) for name, kind, dpath in jobs]):
            for kind, method, score in results:
                totals[(kind, method)].append(score)

    print("%-16s %-28s %8s %8s %8s" % ("degradation", "method", "dE00", "PSNR", "SSIM"))
    summary = []
    wins = 0
    for kind in kinds:
        best_peer = None
        for method in ["degraded"] + methods:
            de, psnr, ssim = np.mean(totals[(kind, method)], axis=0)
            print("%-16s %-28s %8.2f %8.2f %8.4f" % (kind, method, de, psnr, ssim))
            if method in PEERS and (best_peer is None or de < best_peer[1]):
                best_peer = (method, de)
        ours = np.mean(totals[(kind, "quilmo")], axis=0)[0]
        if kind != "none":
            wins += ours < best_peer[1]
            summary.append("%s %.2f vs %.2f" % (kind, ours, best_peer[1]))
        print()
    print("QUALITY: mean dE00 quilmo vs best peer over %d photos: %s; quilmo better in %d of %d"
          % (len(args.images), ", ".join(summary), wins, len(DEGRADATIONS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
