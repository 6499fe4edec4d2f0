"""murvane.map: records, queries, loaders and error translation."""

import math
import os
import pathlib

import pytest

import murvane.map as tablemap

MAPS = pathlib.Path(__file__).resolve().parents[3] / "examples" / "maps"

MINIMAL = '{"format": "flowchart-table-map", "version": 1, "table": {"widthCm": 200, "heightCm": 100}}'


def test_records_and_defaults():
    seg = tablemap.MapSegment(tablemap.SegmentKind.WALL, 1, 2, 3, 4, 0.5)
    assert (seg.kind, seg.startX, seg.startY, seg.endX, seg.endY, seg.widthCm) == (
        tablemap.SegmentKind.WALL, 1, 2, 3, 4, 0.5)
    assert int(tablemap.SegmentKind.LINE) == 0 and int(tablemap.SegmentKind.WALL) == 1
    off = tablemap.SensorOffset()
    assert (off.forward_cm, off.strafe_cm) == (0.0, 0.0)
    m = tablemap.WorldMap()
    assert (m.widthCm, m.heightCm, m.segments) == (0.0, 0.0, [])
    assert tablemap.WorldMap.FtmapDictEntry is tablemap.FtmapDictEntry
    with pytest.raises(TypeError):
        tablemap.MapSegment()


def test_segments_read_as_copies():
    m = tablemap.WorldMap()
    m.segments = [tablemap.MapSegment(tablemap.SegmentKind.LINE, 1, 2, 3, 4, 5)]
    held = m.segments[0]
    held.startX = 99
    assert m.segments[0].startX == 1
    # A segment read before a reload keeps its own values.
    m.parse_ftmap(MINIMAL)
    m.segments = [tablemap.MapSegment(tablemap.SegmentKind.WALL, 7, 7, 7, 7, 7)] * 100
    assert (held.kind, held.startX, held.widthCm) == (tablemap.SegmentKind.LINE, 99, 5)


def test_queries():
    m = tablemap.WorldMap()
    m.widthCm, m.heightCm = 100, 50
    m.segments = [tablemap.MapSegment(tablemap.SegmentKind.LINE, 0, 10, 100, 10, 2.0)]
    assert m.is_on_line(50, 11) and m.is_on_black_line(50, 11)
    assert not m.is_on_line(50, 11.1)
    assert m.is_on_wall(0.4, 25) and not m.is_on_wall(0.6, 25)
    assert m.distance_to_nearest_line(50, 13) == pytest.approx(3)
    assert m.distance_to_nearest_wall(10, 20) == pytest.approx(10)
    assert [s.kind for s in m.lines()] == [tablemap.SegmentKind.LINE]
    assert len(m.walls()) == 4
    x, y = m.sensor_field_position(0, 0, math.pi / 2, tablemap.SensorOffset(10, 5))
    assert (x, y) == (pytest.approx(-5, abs=1e-5), pytest.approx(10, abs=1e-5))
    assert m.sensor_is_on_line(50, 0, math.pi / 2, tablemap.SensorOffset(forward_cm=10))
    assert m.sensor_is_on_wall(50, 45, math.pi / 2, tablemap.SensorOffset(forward_cm=5))
    assert math.isinf(tablemap.WorldMap().distance_to_nearest_wall(1, 1))


def test_example_maps_load(tmp_path):
    for path in sorted(MAPS.iterdir()):
        m = tablemap.load_ftmap(path)
        assert m.widthCm > 0 and m.heightCm > 0, path
        assert m.lines() and len(m.walls()) > 4, path
        widths = {s.widthCm for s in m.segments}
        assert len(widths) > 1, path
    m = tablemap.WorldMap()
    m.load_ftmap(str(MAPS / "tiny.yaml"))
    assert [(s.kind, s.startY, s.endY) for s in m.segments] == [
        (tablemap.SegmentKind.LINE, 20, 20), (tablemap.SegmentKind.WALL, 40, 30)]


def test_parse_and_dict_loaders_flip_y():
    doc = MINIMAL[:-1] + ', "lines": [{"kind": "line", "startX": 5, "startY": 10, "endX": 15, "endY": 30, "widthCm": 1}]}'
    parsed = tablemap.parse_ftmap(doc)
    m = tablemap.WorldMap()
    m.parse_ftmap(doc)
    entry = dict(kind="line", startX=5, startY=10, endX=15, endY=30, widthCm=1)
    from_dict = tablemap.WorldMap()
    from_dict.load_from_dict(200, 100, [entry, tablemap.FtmapDictEntry(**entry)])
    for loaded in (parsed, m, from_dict):
        s = loaded.segments[0]
        assert (s.startX, s.startY, s.endX, s.endY, s.widthCm) == (5, 90, 15, 70, 1)
        assert (loaded.widthCm, loaded.heightCm) == (200, 100)
    assert len(from_dict.segments) == 2


def test_errors():
    assert issubclass(tablemap.FtmapParseError, RuntimeError)
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap root must be an object$"):
        tablemap.parse_ftmap("")
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap parse error: yaml-cpp: error at line"):
        tablemap.parse_ftmap("{")
    with pytest.raises(tablemap.FtmapParseError, match=r"^cannot open ftmap file: /no/such\.json$"):
        tablemap.load_ftmap("/no/such.json")
    # The YAML library's own errors are plain RuntimeErrors.
    with pytest.raises(RuntimeError, match="bad conversion") as info:
        tablemap.parse_ftmap('{"format": "flowchart-table-map", "version": 1.0}')
    assert not isinstance(info.value, tablemap.FtmapParseError)
    with pytest.raises(RuntimeError, match='"widthCm"') as info:
        tablemap.parse_ftmap('{"format": "flowchart-table-map", "version": 1, "table": {}}')
    assert not isinstance(info.value, tablemap.FtmapParseError)


def test_oversized_non_regular_and_non_finite_input_is_refused(tmp_path):
    m = tablemap.parse_ftmap(MINIMAL)
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap text larger than 1048576 bytes$"):
        m.parse_ftmap(MINIMAL + " " * (1 << 20))
    fifo = tmp_path / "map.fifo"
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero"):
        with pytest.raises(tablemap.FtmapParseError, match=rf"^cannot open ftmap file: {path}$"):
            m.load_ftmap(path)
    assert (m.widthCm, m.heightCm) == (200, 100)
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap.table.heightCm must be a finite number$"):
        tablemap.parse_ftmap(MINIMAL.replace('"heightCm": 100', '"heightCm": .nan'))


def test_failed_load_keeps_or_partly_replaces_the_map():
    m = tablemap.parse_ftmap(MINIMAL)
    with pytest.raises(tablemap.FtmapParseError, match="ftmap version must be 1"):
        m.parse_ftmap('{"format": "flowchart-table-map", "version": 2}')
    assert (m.widthCm, m.heightCm) == (200, 100)
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap.lines.kind must be 'line' or 'wall'$"):
        m.load_from_dict(30, 20, [dict(kind="line", startX=0, startY=0, endX=1, endY=1, widthCm=1),
                                  dict(kind="Wall", startX=0, startY=0, endX=1, endY=1, widthCm=1)])
    assert (m.widthCm, m.heightCm, len(m.segments)) == (30, 20, 1)


def entry(**changed):
    return dict(dict(kind="line", startX=0, startY=0, endX=1, endY=1, widthCm=1), **changed)


@pytest.mark.parametrize(
    "width, height, entries, key",
    [
        (math.nan, 20, [], "table.widthCm"),
        (30, -math.inf, [entry()], "table.heightCm"),
        (30, 20, [entry(), entry(startY=1e39)], "lines.startY"),  # beyond float: infinite
        (30, 20, [tablemap.FtmapDictEntry("wall", 0, 0, math.nan, 1, 1)], "lines.endX"),
        (30, 20, [entry(widthCm=math.inf), entry(kind="Wall")], "lines.widthCm"),
        (30, 3e38, [entry(startY=-3e38)], "lines.startY"),  # beyond float once flipped
    ],
)
def test_load_from_dict_refuses_non_finite_numbers_and_keeps_the_map(width, height, entries, key):
    m = tablemap.parse_ftmap(MINIMAL)
    wall = tablemap.MapSegment(tablemap.SegmentKind.WALL, 1, 2, 3, 4, 5)
    m.segments = [wall]
    with pytest.raises(tablemap.FtmapParseError) as info:
        m.load_from_dict(width, height, entries)
    assert str(info.value) == f"ftmap.{key} must be a finite number"
    assert (m.widthCm, m.heightCm, m.segments) == (200, 100, [wall])


def test_load_from_dict_reports_the_first_failure_in_list_order():
    m = tablemap.parse_ftmap(MINIMAL)
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap.lines.kind must be 'line' or 'wall'$"):
        m.load_from_dict(30, 20, [entry(), entry(kind="Wall"), entry(widthCm=math.inf)])
    assert (m.widthCm, m.heightCm, len(m.segments)) == (30, 20, 1)


def test_flipped_y_beyond_float_is_refused():
    text = MINIMAL.replace('"heightCm": 100', '"heightCm": 3e38').replace(
        "}}", '}, "lines": [{"kind": "wall", "startX": 0, "startY": -3e38, "endX": 1, "endY": 1, '
        '"widthCm": 1}]}')
    with pytest.raises(tablemap.FtmapParseError, match=r"^ftmap.lines.startY must be a finite number$"):
        tablemap.parse_ftmap(text)


def test_bad_dict_entries():
    m = tablemap.WorldMap()
    with pytest.raises(KeyError, match="widthCm"):
        m.load_from_dict(10, 10, [dict(kind="line", startX=0, startY=0, endX=1, endY=1)])
    with pytest.raises(TypeError, match="FtmapDictEntry or dict"):
        m.load_from_dict(10, 10, [("line", 0, 0, 1, 1, 1)])
    with pytest.raises(TypeError, match="'startX' must be a number, not str"):
        m.load_from_dict(10, 10, [dict(kind="line", startX="a", startY=0, endX=1, endY=1, widthCm=1)])
    with pytest.raises(TypeError, match="'kind' must be a str, not int"):
        m.load_from_dict(10, 10, [dict(kind=1, startX=0, startY=0, endX=1, endY=1, widthCm=1)])
    assert m.segments == []
