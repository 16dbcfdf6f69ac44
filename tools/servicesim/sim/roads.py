"""Addresses and codes of the browser login roads of the billing providers."""

AREAS = {"a": "m2", "b": "m3", "c": "m4"}
AREA_COURSES = {area: course for course, area in AREAS.items()}
BIGLOBE_GOODS = {"0006": "a", "0009": "b", "0012": "c"}
BIGLOBE_SHOP = "1291"
SONET_GROUPS = {"816s04": "a", "816s05": "b", "816s06": "c"}

# The member top page of each browser road: endpoint, path ({m} = m2/m3/m4, {c} = a/b/c).
MEMBER_ADDRESSES = {
    "biglobe": ("service-biglobe", "/{m}-member/index.html"),
    "nifty": ("nifty-member", "/member/service/g-way/rinvale_{c}/{m}-member/"),
    "sonet": ("service-sonet", "/{m}-member/"),
    "ocn": ("ocn-payment", "/rinvale/{m}-member/index.html"),
    "webmoney": ("service-webmoney", "/{m}-member/index.html"),
    "bitcash": ("service-bitcash", "/{m}-member/"),
    "wallet": ("service-wallet", "/{m}-member/index.html"),
}
PROVIDER_LABELS = {
    "biglobe": "BIGLOBE",
    "nifty": "@nifty",
    "sonet": "So-net",
    "ocn": "OCN",
    "webmoney": "WebMoney",
    "bitcash": "BitCash",
    "wallet": "Yahoo!ウォレット",
}


def member_path(provider, course):
    endpoint, pattern = MEMBER_ADDRESSES[provider]
    return endpoint, pattern.format(m=AREAS[course], c=course)


def member_routes():
    """{(endpoint, path): (provider, course)} of the member pages; a folder address is also
    served as .../index.html and an index.html address also as its folder."""
    routes = {}
    for provider in MEMBER_ADDRESSES:
        for course in AREAS:
            endpoint, path = member_path(provider, course)
            routes[(endpoint, path)] = (provider, course)
    for (endpoint, path), value in list(routes.items()):
        other = path + "index.html" if path.endswith("/") else path[: -len("index.html")]
        routes.setdefault((endpoint, other), value)
    return routes


MEMBER_ROUTES = member_routes()

# Pages of the login roads: endpoint, path pattern, handler method.
ROAD_GETS = [
    ("biglobe-gateway", r"/gw/cp_gwcharge\.php", "get_biglobe_login"),
    ("service-biglobe", r"/no_entry\.html", "get_biglobe_no_entry"),
    ("nifty-login", r"/pub/login\.cgi", "get_nifty_login"),
    ("sonet-web", r"/rinvale/subscribe-m/cgi-bin/loginindex\.cgi", "get_sonet_login"),
    ("ocn-payment", r"/rinvale/(m[234])-member/index_login\.html", "get_ocn_login"),
    ("service-webmoney", r"/cgi-bin/wm_member/m_gotowm([234])\.cgi", "get_webmoney_payment"),
    ("service-main", r"/bitcash/auth/login_(m[234])\.html", "get_bitcash_login"),
    ("service-main", r"/dazorezazi/touroku/step2_bitcash\.html", "get_bitcash_registration"),
    ("service-wallet", r"/index_(m[234])\.html", "get_wallet_index"),
    ("service-wallet", r"/regist_(m[234])\.html", "get_wallet_register"),
    ("service-wallet", r"/no_member\.html", "get_wallet_no_member"),
    ("yahoo-login", r"/config/login", "get_yahoo_login"),
    ("yahoo-login", r"/config/register", "get_yahoo_register"),
    ("yahoo-auth", r"/consent", "get_yahoo_consent"),
    ("yahoo-top", r"/(?:index\.html)?", "get_yahoo_top"),
    ("yahoo-help", r"/help/jp/(password/)?", "get_yahoo_help"),
]
# Form targets (POST only): endpoint, path pattern, handler method.
ROAD_POSTS = [
    ("biglobe-gateway", r"/gw/cp_gwlogin\.php", "post_biglobe_login"),
    ("nifty-login", r"/pub/login_verify\.cgi", "post_nifty_login"),
    ("sonet-web", r"/rinvale/subscribe-m/cgi-bin/login\.cgi", "post_sonet_login"),
    ("ocn-payment", r"/rinvale/(m[234])-member/login\.cgi", "post_ocn_login"),
    ("service-webmoney", r"/cgi-bin/wm_member/m_paywm([234])\.cgi", "post_webmoney_payment"),
    ("service-main", r"/bitcash/auth/login\.cgi", "post_bitcash_login"),
    ("yahoo-login", r"/config/login_verify", "post_yahoo_login"),
    ("yahoo-auth", r"/consent_verify", "post_yahoo_consent"),
]
