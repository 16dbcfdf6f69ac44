"""The service's own Shift_JIS pages: the credit members' pages and the notice page."""

MEMBER_PAGES = {"/credit/m2-member/": "a", "/credit/m3-member/": "b", "/credit/m4-member/": "c"}
COURSE_LABELS = {"a": "Aコース", "b": "Bコース", "c": "Cコース"}


def html_page(title, body_lines):
    lines = [
        "<html>",
        "<head>",
        '<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">',
        f"<title>{title}</title>",
        "</head>",
    ] + body_lines + ["</html>", ""]
    return "\r\n".join(lines).encode("cp932")


def member_page(course, with_frames):
    title = f"リンヴェールOnLine 会員ページ（{COURSE_LABELS[course]}）"
    if not with_frames:
        return html_page(title, ["<body>", "<p>ただいま会員ページを準備中です。しばらくお待ちください。</p>", "</body>"])
    return html_page(
        title,
        [
            '<frameset rows="96,*" border="0">',
            '<frame src="menu.html" name="menu" scrolling="no">',
            '<frame src="main.html" name="main">',
            "<noframes>",
            "<body>",
            "<p>このページはフレームを使用しています。フレーム対応ブラウザでご覧ください。</p>",
            "</body>",
            "</noframes>",
            "</frameset>",
        ],
    )


def info_page():
    return html_page(
        "リンヴェールOnLine お知らせ",
        [
            "<body>",
            "<h3>お知らせ</h3>",
            "<p>データは開催日の前日夕方から順次公開いたします。</p>",
            "<p>ダウンロードできない場合は、時間をおいてからもう一度お試しください。</p>",
            "</body>",
        ],
    )
